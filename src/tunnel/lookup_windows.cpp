#ifdef _WIN32
#include <mutex>

#include "sys/format.h"
#include "sys/seam.h"
#include "tunnel/addrinfo.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {
namespace {

sys::Proc<int32_t(uint16_t, WSADATA*)> kWSAStartup("ws2_32.dll", "WSAStartup");
sys::Proc<int32_t(const char*, const char*, const ADDRINFOA*, ADDRINFOA**)> kGetaddrinfo("ws2_32.dll",
                                                                                         "getaddrinfo");
sys::Proc<void(ADDRINFOA*)> kFreeaddrinfo("ws2_32.dll", "freeaddrinfo");

// The resolver needs Winsock started once per process; it stays started.
Status startWinsock() {
  static std::once_flag once;
  static int32_t rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = kWSAStartup(0x0202, &data);
  });
  if (rc != 0) return failSystem(static_cast<uint32_t>(rc));
  return {};
}

}  // namespace

Result<std::vector<tv::addr::V4>> lookupIPv4(const std::string& host) {
  if (auto s = startWinsock(); !s) return fail(errorf("lookup %s: %w", host, s.error()));
  ADDRINFOA hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOA* res = nullptr;
  int32_t rc = kGetaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return fail(errorf("lookup %s: %w", host, Error::system(static_cast<uint32_t>(rc))));
  auto out = ipv4Answers(res);
  kFreeaddrinfo(res);
  return out;
}

}  // namespace tv::tunnel
#endif
