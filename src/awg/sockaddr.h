// An Endpoint to and from the socket address records, which POSIX and
// Winsock lay out alike under the same names. Include after the platform's
// socket headers.
#pragma once

#include <cstring>

#include "awg/endpoint.h"

namespace tv::awg {

namespace sockaddr_detail {
// Ports are stored in network order, written byte by byte whatever the host's.
inline void putPort(void* at, uint16_t port) {
  auto* b = static_cast<uint8_t*>(at);
  b[0] = uint8_t(port >> 8);
  b[1] = uint8_t(port);
}
inline uint16_t getPort(const void* at) {
  auto* b = static_cast<const uint8_t*>(at);
  return uint16_t(b[0] << 8 | b[1]);
}
}  // namespace sockaddr_detail

// Fills `ss` and returns the length of the address in it. An endpoint with
// an all-zero address is the family's wildcard (for bind).
inline int toSockaddr(const Endpoint& e, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (e.ip.family == 4) {
    auto* s = reinterpret_cast<sockaddr_in*>(&ss);
    s->sin_family = AF_INET;
    sockaddr_detail::putPort(&s->sin_port, e.port);
    std::memcpy(&s->sin_addr, e.ip.bytes.data(), 4);
    return sizeof *s;
  }
  auto* s = reinterpret_cast<sockaddr_in6*>(&ss);
  s->sin6_family = AF_INET6;
  sockaddr_detail::putPort(&s->sin6_port, e.port);
  std::memcpy(&s->sin6_addr, e.ip.bytes.data(), 16);
  return sizeof *s;
}

// The endpoint of an IPv4 or IPv6 address; an invalid one for other families.
inline Endpoint fromSockaddr(const sockaddr_storage& ss) {
  Endpoint e;
  if (ss.ss_family == AF_INET) {
    auto* s = reinterpret_cast<const sockaddr_in*>(&ss);
    e.ip.family = 4;
    std::memcpy(e.ip.bytes.data(), &s->sin_addr, 4);
    e.port = sockaddr_detail::getPort(&s->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* s = reinterpret_cast<const sockaddr_in6*>(&ss);
    e.ip.family = 6;
    std::memcpy(e.ip.bytes.data(), &s->sin6_addr, 16);
    e.port = sockaddr_detail::getPort(&s->sin6_port);
  }
  return e;
}

// The wildcard address of a family (4 or 6) on a port.
inline Endpoint anyAddress(uint8_t family, uint16_t port) {
  Endpoint e;
  e.ip.family = family;
  e.port = port;
  return e;
}

}  // namespace tv::awg
