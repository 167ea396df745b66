// Small UTF-8 and UTF-16 helpers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tv::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point at the start of `s` and its length in bytes. An invalid or
// truncated sequence, an overlong form or a surrogate gives kInvalid and 1.
std::pair<char32_t, size_t> decode(std::string_view s);

void append(std::string& out, char32_t r);

bool valid(std::string_view s);

// `s` with every invalid byte replaced by U+FFFD.
std::string sanitize(std::string_view s);

// The longest prefix of at most `maxBytes` bytes that ends on a character
// boundary.
std::string_view truncate(std::string_view s, size_t maxBytes);

// Conversions to and from UTF-16. Invalid input becomes U+FFFD.
std::u16string toUtf16(std::string_view s);
std::string fromUtf16(std::u16string_view s);

}  // namespace tv::utf8
