// Reading the backend's answers: keys matched without regard to letter case,
// unknown keys ignored, missing keys and null leaving zero values. A value of
// the wrong type makes the whole answer unreadable.
#pragma once

#include <string_view>
#include <vector>

#include "api/types.h"

namespace tv::api {

// Each returns false when `body` is not JSON of the record's shape. Bytes
// that are not UTF-8 are read as U+FFFD.
bool decodeAuth(std::string_view body, AuthResult& out);
bool decodeMe(std::string_view body, Me& out);
bool decodeServers(std::string_view body, std::vector<Country>& out);
bool decodeConnect(std::string_view body, ConnectInfo& out);

// The "error" and "reason" texts of an error answer; anything unreadable
// leaves them empty.
void decodeErrorAnswer(std::string_view body, std::string& message, std::string& reason);

}  // namespace tv::api
