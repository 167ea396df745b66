/*
 * Turns a format and a list of typed arguments into text. vformat() walks the format once, copies
 * literal characters and hands each verb with its argument to appendVerb(), which picks the plain,
 * decimal, quoted or hexadecimal form. An unknown verb or a missing argument does not fail but
 * shows in the output as a "%!" mark. quote() and backquote() both rely on isPrintable(), and
 * verrorf() adds a cause to the formatted text. No state is kept between calls.
 */
#include "sys/format.h"

#include <charconv>
#include <cstdio>

#include "sys/utf8.h"

namespace tv {
namespace {

void appendHex(std::string& out, uint64_t v, int width) {
  // Room for the 16 digits of a full 64-bit value and the terminator. The width is a minimum: 10
  // gives "a" at width 1 and "0a" at width 2.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%0*llx", width, static_cast<unsigned long long>(v));
  out += buf;
}

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (r < 0x80) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

bool canBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = utf8::decode(s.substr(i));
    if (r == utf8::kInvalid || r == '`' || r == 0xFEFF) return false;
    // A tab is allowed although isPrintable() rejects it; a line feed is rejected, which keeps the
    // result on one line.
    if (r != '\t' && !isPrintable(r)) return false;
    i += n;
  }
  return true;
}

std::string integerText(const FmtArg::Value& v, bool& ok) {
  ok = true;
  if (auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
  if (auto* u = std::get_if<uint64_t>(&v)) return std::to_string(*u);
  ok = false;
  return {};
}

std::string plainText(const FmtArg::Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string_view>) return std::string(x);
        else if constexpr (std::is_same_v<T, bool>) return x ? "true" : "false";
        else if constexpr (std::is_same_v<T, double>) {
          char buf[32];
          // Writes the shortest digits that read back as the same double (0.1 gives "0.1") and no
          // terminator, hence the use of r.ptr. 32 bytes hold any double in this form.
          auto r = std::to_chars(buf, buf + sizeof buf, x);
          return std::string(buf, r.ptr);
        } else if constexpr (std::is_same_v<T, const Error*>) return x ? x->text() : "<nil>";
        else return std::to_string(x);
      },
      v);
}

void appendVerb(std::string& out, char verb, bool sharp, int width, const FmtArg::Value& v) {
  bool ok = true;
  switch (verb) {
    case 'v':
    case 's':
    case 'w':
      out += plainText(v);
      return;
    case 'd': {
      auto t = integerText(v, ok);
      if (ok) {
        out += t;
        return;
      }
      // Not an integer: go on to the mark at the end, so %d with the text abc gives "%!d(abc)".
      break;
    }
    case 'q': {
      auto t = plainText(v);
      out += sharp ? backquote(t) : quote(t);
      return;
    }
    case 'x': {
      if (auto* i = std::get_if<int64_t>(&v)) {
        if (*i < 0) out += '-';
        // Subtracting as unsigned gives the magnitude even of the lowest int64_t, whose negation
        // would overflow. The sign is not part of the width: -255 with %04x gives "-00ff".
        appendHex(out, *i < 0 ? 0 - static_cast<uint64_t>(*i) : static_cast<uint64_t>(*i), width);
        return;
      }
      if (auto* u = std::get_if<uint64_t>(&v)) {
        appendHex(out, *u, width);
        return;
      }
      // Every other kind is dumped as the bytes of its plain text, so true gives "74727565".
      out += hexText(plainText(v));
      return;
    }
  }
  out += "%!";
  out += verb;
  out += '(' + plainText(v) + ')';
}

}  // namespace

std::string hexText(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string hexText(std::string_view bytes) {
  return hexText(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> parseHexText(std::string_view text) {
  // Empty text passes and gives an empty string, which is not the same as nullopt.
  if (text.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit is the high one: "7f" gives 7 * 16 + 15 = 127.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Works by exclusion: a code point in none of these ranges counts as printable. A change here
// alters what quote() escapes and when backquote() falls back to it.
bool isPrintable(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  if (r < 0x7F) return true;
  if (r == 0x1680 || (r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F)) return false;
  if ((r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xD800 && r <= 0xDFFF) return false;              // surrogates
  if (r >= 0xE000 && r <= 0xF8FF) return false;              // private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;              // interlinear annotation
  // The mask ignores the lowest bit and the plane, so U+FFFE, U+FFFF, U+1FFFE and U+1FFFF all
  // match.
  if ((r & 0xFFFE) == 0xFFFE || (r >= 0xFDD0 && r <= 0xFDEF)) return false;  // noncharacters
  if (r >= 0xE0000 || r > 0x10FFFF) return false;            // tags, private planes
  return true;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto [r, n] = utf8::decode(s.substr(i));
    if (r == utf8::kInvalid) {
      out += "\\x";
      // There is no code point to show, so the byte itself is written: 0xFF gives \xff.
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s.substr(i, n));
    } else {
      appendEscaped(out, r);
    }
    i += n;
  }
  return out + '"';
}

std::string backquote(std::string_view s) {
  if (!canBackquote(s)) return quote(s);
  std::string out = "`";
  out.append(s);
  return out + '`';
}

std::string vformat(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  auto arg = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    // A percent sign at the very end has no verb and is copied, so "100%" stays as it is.
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    bool sharp = fmt[i + 1] == '#';
    if (sharp && i + 2 == fmt.size()) {
      out += "%!(NOVERB)";
      break;
    }
    i += sharp ? 1 : 0;
    // "%08x": a zero and a digit count pad an integer's hexadecimal digits.
    int width = 1;
    // In "%08x" the loop stops at x with digits = 8, and i moves onto the 8 so that the verb is
    // again at i + 1. At most two digits are read. If the format ends first, i stays put and the 0
    // itself is taken as the verb.
    if (fmt[i + 1] == '0') {
      size_t end = i + 2;
      int digits = 0;
      for (; end < fmt.size() && end < i + 4 && fmt[end] >= '0' && fmt[end] <= '9'; ++end)
        digits = digits * 10 + (fmt[end] - '0');
      if (end < fmt.size()) {
        width = digits > 0 ? digits : 1;
        i = end - 1;
      }
    }
    char verb = fmt[i + 1];
    i += 1;
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Surplus arguments, by contrast, are silently ignored.
    if (arg == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    appendVerb(out, verb, sharp, width, (arg++)->value());
  }
  return out;
}

Error verrorf(std::string_view fmt, std::initializer_list<FmtArg> args) {
  std::string text = vformat(fmt, args);
  // The verb does not matter: an error printed with %v becomes the cause just as with %w. Later
  // errors appear only in the text.
  for (const auto& a : args)
    if (auto* e = std::get_if<const Error*>(&a.value()); e && *e) return Error(std::move(text), **e);
  return Error(std::move(text));
}

}  // namespace tv
