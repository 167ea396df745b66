// The parts of an http(s) URL that the transports need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tv::api {

struct URL {
  bool https = false;
  std::string host;  // without the brackets of an IPv6 literal
  uint16_t port = 0; // the scheme's default when the URL has none
  std::string path;  // "/" at least
};

// Accepts "http://" or "https://" URLs with a host, an optional port and an
// optional path; no user information, query, fragment, spaces or controls.
Result<URL> parseURL(std::string_view text);

}  // namespace tv::api
