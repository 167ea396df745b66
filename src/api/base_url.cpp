#include "api/base_url.h"

#include <array>

#include "api/url.h"
#include "sys/addr.h"

namespace tv::api {
namespace {

bool equalsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// Only the plain forms: a parser that reads "0127.0.0.1" as octal or "127.1"
// as short would send elsewhere what this check let through.
bool isLoopback(std::string_view host) {
  if (equalsFold(host, "localhost")) return true;
  if (host.find(':') != std::string_view::npos) {
    constexpr std::array<uint8_t, 16> kOne = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    auto v6 = addr::parseIPv6(host);
    return v6 && *v6 == kOne;
  }
  auto v4 = addr::parseIPv4(host);
  return v4 && (*v4)[0] == 127;
}

}  // namespace

Status checkBaseURL(std::string_view text) {
  auto url = parseURL(text);
  if (!url) return fail(url.error());
  if (url->https || isLoopback(url->host)) return {};
  return fail("http:// only to this computer (127.0.0.0/8, [::1], localhost); https:// elsewhere");
}

}  // namespace tv::api
