// Web links the page may hand to the shell, taken apart and put back
// together: what reaches the shell is built from checked parts, never the
// page's own text, so nothing can ride along after an allowed prefix.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tv::shell {

// An https link: host, optional port, path, optional query and fragment.
// Every part holds URI characters only (RFC 3986 unreserved characters,
// sub-delimiters, ':', '@', '/', '?' where the part allows them, and "%XX"
// of a printable byte or of a byte of a UTF-8 character).
struct Link {
  std::string host;                     // lower-case letters, digits, '-' and '.', as written
  std::string port;                     // digits, or empty for none
  std::string path;                     // empty or starting with '/'
  std::optional<std::string> query;     // after '?'
  std::optional<std::string> fragment;  // after '#'

  // The link as text, from its parts.
  std::string text() const;
};

// The longest link text taken.
inline constexpr size_t kMaxLinkBytes = 2048;

// Takes `url` apart. Refused: any scheme but "https" (in that case), user
// information, a host that is not plain lower-case ASCII (no IP literals, no
// empty labels or trailing dot), an empty or out-of-range port, characters
// outside the URI set, a malformed "%XX" or one of a control character, and
// anything longer than kMaxLinkBytes. Letters beyond ASCII in the path,
// query or fragment are taken in their UTF-8 "%XX" form, as a browser sends
// them; bytes that are not UTF-8 are refused.
Result<Link> parseLink(std::string_view url);

// Whether `link` lies under `base`: the same host and port, and a path that
// is the base's path or continues it at a '/' (a base path that ends in '/'
// is its own boundary; an empty base path takes every path).
bool linkWithin(const Link& link, const Link& base);

}  // namespace tv::shell
