/*
 * Splits an absolute http or https URL into a scheme flag, host, port and path, or returns an
 * error that quotes the whole input. Checks narrow step by step: characters, scheme, the authority
 * before the first slash, then the port digits. Nothing is decoded or normalised, so host and path
 * keep the caller's spelling.
 */
#include "api/url.h"

#include "sys/format.h"

namespace tv::api {
namespace {

// Folds only the ASCII letters of `s`, so `prefix` must be given in lower case.
bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<URL> parseURL(std::string_view text) {
  auto bad = [&](std::string_view why) { return fail(strf("parse %q: %s", text, why)); };
  // Unsigned, so that bytes from 0x80 up pass instead of comparing as negative.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return bad("invalid character in URL");
  URL u;
  std::string_view rest;
  if (startsWithFold(text, "http://")) {
    rest = text.substr(7);
  } else if (startsWithFold(text, "https://")) {
    u.https = true;
    rest = text.substr(8);
  } else {
    return bad("unsupported protocol scheme");
  }
  if (rest.find_first_of("?#") != std::string_view::npos) return bad("query or fragment in base URL");
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  u.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (authority.find('@') != std::string_view::npos) return bad("user information in URL");
  std::string_view portText;
  // Brackets keep the address's own colons apart from the port's: "[::1]:8080" gives host "::1"
  // and port text "8080".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in host");
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad("invalid port");
      portText = after.substr(1);
      if (portText.empty()) return bad("invalid port");
    }
  } else {
    size_t colon = authority.find(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return bad("invalid port");
    }
  }
  if (u.host.empty()) return bad("missing host");
  u.port = u.https ? 443 : 80;
  if (!portText.empty()) {
    uint32_t p = 0;
    for (char c : portText) {
      // Testing `p` before it grows keeps it at 655359 or less, so a long digit string cannot wrap
      // round.
      if (c < '0' || c > '9' || p > 65535) return bad("invalid port");
      p = p * 10 + static_cast<uint32_t>(c - '0');
    }
    if (p == 0 || p > 65535) return bad("invalid port");
    u.port = static_cast<uint16_t>(p);
  }
  return u;
}

}  // namespace tv::api
