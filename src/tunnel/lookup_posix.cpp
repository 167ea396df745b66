/*
 * Asks getaddrinfo for the IPv4 addresses of a name on systems other than Windows.
 */
#ifndef _WIN32
#include "sys/format.h"
#include "tunnel/addrinfo.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {

Result<std::vector<tv::addr::V4>> lookupIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // One socket type, so that an address is not listed once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return fail(strf("lookup %s: %s", host, gai_strerror(rc)));
  auto out = ipv4Answers(res);
  freeaddrinfo(res);
  return out;
}

}  // namespace tv::tunnel
#endif
