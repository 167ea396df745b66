#ifndef _WIN32
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "sys/format.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {

Result<std::vector<tv::addr::V4>> lookupIPv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return fail(strf("lookup %s: %s", host, gai_strerror(rc)));
  std::vector<tv::addr::V4> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    sockaddr_in sin;
    std::memcpy(&sin, a->ai_addr, sizeof sin);
    tv::addr::V4 ip;
    std::memcpy(ip.data(), &sin.sin_addr, 4);
    out.push_back(ip);
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace tv::tunnel
#endif
