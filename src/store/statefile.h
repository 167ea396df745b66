// The state file's text: keys in a fixed order, two-space indentation, no
// newline after the closing brace; and the secrets inside the blob.
#pragma once

#include <string>
#include <string_view>

#include "store/state.h"

namespace tv::store {

std::string encodeState(const State& s);
// False when `text` is not JSON of the state's shape; `out` is then empty.
bool decodeState(std::string_view text, State& out);

// {"t":…,"k":…}, compact, both always written.
std::string encodeSecrets(const std::string& token, const std::string& privateKey);
bool decodeSecrets(std::string_view text, std::string& token, std::string& privateKey);

}  // namespace tv::store
