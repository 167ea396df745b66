/*
 * Writes a JSON string in runs: appendString() scans over bytes that need no change and copies
 * them in one go when it meets something to escape or replace, or the end.
 */
#include "sys/jsonstr.h"

#include "sys/utf8.h"

namespace tv::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Whether an ASCII byte is written as it is.
constexpr bool plain(unsigned char c) {
  return c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void escapeAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t start = 0;  // start of the run of bytes copied unchanged
  size_t i = 0;
  // Leaves start alone: the caller must move it past the replaced bytes, or the next flush writes
  // them again.
  auto flush = [&] { out.append(s.data() + start, i - start); };
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (plain(c)) {
        ++i;
        continue;
      }
      flush();
      escapeAscii(out, c);
      start = ++i;
      continue;
    }
    auto [r, n] = utf8::decode(s.substr(i));
    if (r == utf8::kInvalid) {
      flush();
      out += "\xEF\xBF\xBD";
      start = i += n;
    } else if (r == 0x2028 || r == 0x2029) {
      flush();
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      start = i += n;
    } else {
      i += n;
    }
  }
  // Writes the last run, which is the whole text when nothing was replaced.
  flush();
  out += '"';
}

}  // namespace tv::json
