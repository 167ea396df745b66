// The IPv4 addresses of a getaddrinfo (or, on Windows, GetAddrInfoW)
// answer. The answer's records have the same address fields on both targets
// and in both forms; only their headers and the name's type differ.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <vector>

#include "sys/addr.h"

namespace tv::tunnel {

// The IPv4 entries of `list`, in its order; other families are skipped.
template <class AddrInfo>
std::vector<tv::addr::V4> ipv4Answers(const AddrInfo* list) {
  std::vector<tv::addr::V4> out;
  for (const AddrInfo* a = list; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    sockaddr_in sin;
    std::memcpy(&sin, a->ai_addr, sizeof sin);
    tv::addr::V4 ip;
    std::memcpy(ip.data(), &sin.sin_addr, 4);
    out.push_back(ip);
  }
  return out;
}

}  // namespace tv::tunnel
