/*
 * Splits a link into host, port, path, query and fragment, checks each against its own character
 * rules and builds text from the parts. parseLink cuts from the outside in: scheme, authority,
 * then fragment and query off what is left. plainHost and validPort only accept or refuse, while
 * uriPart also rewrites, turning non-ASCII characters into "%XX" bytes. The first failed check
 * ends the parse with an error that names it. linkWithin compares two links already parsed.
 */
#include "shell/link_url.h"

#include <cstdint>

#include "sys/format.h"
#include "sys/utf8.h"

namespace tv::shell {
namespace {

constexpr std::string_view kScheme = "https://";

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// RFC 3986 pchar, less "%XX": unreserved, sub-delims, ':' and '@'.
bool pchar(char c) {
  return alnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(c) != std::string_view::npos;
}

void appendEncoded(std::string& out, unsigned char byte) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

enum class Part { kPath, kQuery, kFragment };

const char* partName(Part part) {
  switch (part) {
    case Part::kPath: return "path";
    case Part::kQuery: return "query";
    case Part::kFragment: return "fragment";
  }
  return "";
}

// The part `s` in URI characters only: non-ASCII UTF-8 characters become
// their "%XX" bytes; anything else outside the set is refused.
Result<std::string> uriPart(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    // A '/' passes in each part, a '?' only after the path. A '#' never passes, so a second one in
    // a link is refused as part of the fragment.
    if (pchar(c) || c == '/' || (c == '?' && part != Part::kPath)) {
      out += c;
      ++i;
      continue;
    }
    if (c == '%') {
      // Both digits must lie inside the part: "%4" at its end gives hi = -1, and "%4G" gives hi =
      // 4, lo = -1; either is refused.
      int hi = i + 2 < s.size() ? hexValue(s[i + 1]) : -1, lo = hi >= 0 ? hexValue(s[i + 2]) : -1;
      if (lo < 0) return fail(strf("link: a malformed %%XX in the %s", partName(part)));
      int byte = hi * 16 + lo;
      // A handler that decodes the link would meet the control character.
      if (byte < 0x20 || byte == 0x7f) return fail(strf("link: an encoded control character in the %s", partName(part)));
      // Copied as written, so an escape is not encoded a second time into "%25XX".
      out.append(s.substr(i, 3));
      i += 3;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      auto [cp, n] = utf8::decode(s.substr(i));
      if (cp == utf8::kInvalid) return fail(strf("link: bytes that are not UTF-8 in the %s", partName(part)));
      // U+00E9, the bytes C3 A9, has n = 2 and comes out as "%C3%A9".
      for (size_t k = 0; k < n; ++k) appendEncoded(out, static_cast<unsigned char>(s[i + k]));
      i += n;
      continue;
    }
    std::string hex;
    appendEncoded(hex, static_cast<unsigned char>(c));
    return fail(strf("link: the byte %s in the %s", hex, partName(part)));
  }
  return out;
}

// Lower-case letters, digits and '-', in non-empty labels between dots.
bool plainHost(std::string_view h) {
  if (h.empty() || h.front() == '.' || h.back() == '.') return false;
  char before = '.';
  for (char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || (c == '.' && before != '.');
    if (!ok) return false;
    before = c;
  }
  return true;
}

bool validPort(std::string_view p) {
  // Five digits at most keep v at 99999 or less, so the sum cannot overflow before the range
  // check.
  if (p.empty() || p.size() > 5) return false;
  uint32_t v = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v >= 1 && v <= 65535;
}

}  // namespace

std::string Link::text() const {
  std::string out(kScheme);
  out += host;
  if (!port.empty()) out += ":" + port;
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Link> parseLink(std::string_view url) {
  if (url.size() > kMaxLinkBytes) return fail("link: too long");
  if (!url.starts_with(kScheme)) return fail("link: not an https link");
  std::string_view rest = url.substr(kScheme.size());

  // With "a.example?x" after the scheme, the authority ends at the '?' and the path stays empty.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) return fail("link: user information");
  Link link;
  std::string_view host = authority;
  // The first colon divides, so a second one falls into the port and fails there as a non-digit.
  if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    if (!validPort(port)) return fail("link: a bad port");
    link.port = port;
  }
  if (!plainHost(host)) return fail("link: not a plain host name");
  link.host = host;

  std::string_view fragment, query;
  bool hasFragment = false, hasQuery = false;
  // The fragment goes first, since a '?' after '#' belongs to it: "/a#b?c" has the fragment "b?c"
  // and no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    hasFragment = true;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    hasQuery = true;
  }
  auto path = uriPart(rest, Part::kPath);
  if (!path) return fail(path.error());
  link.path = std::move(*path);
  if (hasQuery) {
    auto q = uriPart(query, Part::kQuery);
    if (!q) return fail(q.error());
    link.query = std::move(*q);
  }
  if (hasFragment) {
    auto f = uriPart(fragment, Part::kFragment);
    if (!f) return fail(f.error());
    link.fragment = std::move(*f);
  }
  // Encoding turns one byte into three, so a link within the limit on entry can exceed it here.
  if (link.text().size() > kMaxLinkBytes) return fail("link: too long");
  return link;
}

bool linkWithin(const Link& link, const Link& base) {
  if (link.host != base.host || link.port != base.port) return false;
  const std::string& p = link.path;
  const std::string& b = base.path;
  if (b.empty() || p == b) return true;
  // p differs from b here, so a p that starts with b is longer and p[b.size()] exists.
  return p.starts_with(b) && (b.back() == '/' || p[b.size()] == '/');
}

}  // namespace tv::shell
