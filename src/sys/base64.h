// Standard base64 (RFC 4648 alphabet, "=" padding required).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::base64 {

std::string encode(std::string_view bytes);

// The decoded bytes, or nothing when `text` is not padded base64 (wrong
// length, foreign characters, misplaced padding). Spare bits in the last
// group are ignored, as most encoders' readers do.
std::optional<std::string> decode(std::string_view text);

}  // namespace tv::base64
