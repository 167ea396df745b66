// Printf-style formatting with the placeholders used for error and log texts:
//   %v  the value's usual text      %d  a decimal integer     %s  a text
//   %q  a double-quoted, escaped text
//   %#q a text between back-quotes when it is one line of printable
//       characters without a back-quote, else as %q
//   %x  lower-case hexadecimal (integers, or the bytes of a text); %08x
//       pads an integer with zeros to eight digits
//   %w  an error's text; errorf() keeps that error as the cause
//   %%  a percent sign
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "sys/error.h"

namespace tv {

class FmtArg {
 public:
  FmtArg(std::string_view s) : v_(s) {}
  FmtArg(const char* s) : v_(std::string_view(s)) {}
  FmtArg(const std::string& s) : v_(std::string_view(s)) {}
  FmtArg(bool b) : v_(b) {}
  FmtArg(double d) : v_(d) {}
  FmtArg(const Error& e) : v_(&e) {}
  template <std::signed_integral I>
  FmtArg(I i) : v_(static_cast<int64_t>(i)) {}
  template <std::unsigned_integral U>
    requires(!std::same_as<U, bool>)
  FmtArg(U u) : v_(static_cast<uint64_t>(u)) {}

  using Value = std::variant<std::string_view, int64_t, uint64_t, bool, double, const Error*>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

std::string vformat(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
std::string strf(std::string_view fmt, const A&... args) {
  return vformat(fmt, {FmtArg(args)...});
}

// An error whose text is the formatted text; the first error argument is kept
// as its cause, so that a prefix such as "step: %w" wraps.
Error verrorf(std::string_view fmt, std::initializer_list<FmtArg> args);

template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  return verrorf(fmt, {FmtArg(args)...});
}

// The two quoting forms on their own.
std::string quote(std::string_view s);
std::string backquote(std::string_view s);

// Bytes as lower-case hexadecimal, two digits each (what %x makes of a text).
std::string hexText(std::span<const uint8_t> bytes);
std::string hexText(std::string_view bytes);
// The value of one hexadecimal digit of either case; -1 for any other character.
int hexDigit(char c);
// The bytes of hexadecimal text (two digits of either case a byte); nothing
// for an odd length or any other character.
std::optional<std::string> parseHexText(std::string_view text);

// Whether a code point is printable (letters, marks, numbers, punctuation,
// symbols and the ASCII space).
bool isPrintable(char32_t r);

}  // namespace tv
