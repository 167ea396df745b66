/*
 * Reads, checks, repairs, cuts and converts UTF-8 text. The readers of UTF-8 step through it by
 * the length decode returns, which is at least 1 on text that is not empty, so their loops end.
 * Code points are written as UTF-8 by append alone, for sanitize and fromUtf16. Nothing is kept
 * between calls.
 */
#include "sys/utf8.h"

namespace tv::utf8 {

std::pair<char32_t, size_t> decode(std::string_view s) {
  if (s.empty()) return {kInvalid, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t n;
  char32_t r, min;
  // C0 and C1 could start only overlong forms, and F5 and above would pass 0x10FFFF, so none of
  // them is taken as a lead byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, r = b0 & 0x1F, min = 0x80;
  else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, r = b0 & 0x0F, min = 0x800;
  else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, r = b0 & 0x07, min = 0x10000;
  else return {kInvalid, 1};
  if (s.size() < n) return {kInvalid, 1};
  for (size_t i = 1; i < n; ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kInvalid, 1};
    r = (r << 6) | (b & 0x3F);
  }
  // E0 80 80 has the right shape but yields 0, below its min of 0x800, and is refused as overlong.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kInvalid, 1};
  return {r, n};
}

// `r` is not checked: the caller passes a code point up to 0x10FFFF that is no surrogate.
void append(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    auto [r, n] = decode(s.substr(i));
    if (r == kInvalid) return false;
    i += n;
  }
  return true;
}

std::string sanitize(std::string_view s) {
  if (valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decode(s.substr(i));
    if (r == kInvalid) append(out, 0xFFFD);
    else out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string_view truncate(std::string_view s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decode(s.substr(i));
    // With maxBytes 6, a three-byte character at offset 4 would end at 7, so the cut stays at 4.
    if (i + n > maxBytes) break;
    i += n;
    end = i;
  }
  return s.substr(0, end);
}

std::u16string toUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = decode(s.substr(i));
    if (r == kInvalid) r = 0xFFFD;
    if (r >= 0x10000) {
      // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give DE00.
      r -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (r >> 10));
      out += static_cast<char16_t>(0xDC00 + (r & 0x3FF));
    } else {
      out += static_cast<char16_t>(r);
    }
    i += n;
  }
  return out;
}

std::string fromUtf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t r = s[i];
    // A high surrogate without its low half falls to the next branch, and the unit after it is
    // read on its own.
    if (r >= 0xD800 && r <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      r = 0x10000 + ((r - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (r >= 0xD800 && r <= 0xDFFF) {
      r = 0xFFFD;
    }
    append(out, r);
  }
  return out;
}

}  // namespace tv::utf8
