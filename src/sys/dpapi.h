// Data protection bound to the signed-in user (CryptProtectData and
// CryptUnprotectData from crypt32.dll, through the seam). The output is
// opaque bytes; unprotecting with another entropy or as another user fails
// with the system's error (ERROR_INVALID_DATA, 13, on Windows).
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tv::sys {

Result<std::string> protectData(std::string_view data, std::string_view entropy);
Result<std::string> unprotectData(std::string_view blob, std::string_view entropy);

}  // namespace tv::sys
