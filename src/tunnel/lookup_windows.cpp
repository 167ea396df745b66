#ifdef _WIN32
#include <mutex>

#include "sys/format.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "tunnel/addrinfo.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {
namespace {

sys::Proc<int32_t(uint16_t, WSADATA*)> kWSAStartup("ws2_32.dll", "WSAStartup");
// The wide form: the narrow one would read the name through the ANSI code
// page, which cannot hold every name a user's configuration may carry.
sys::Proc<int32_t(const wchar_t*, const wchar_t*, const ADDRINFOW*, ADDRINFOW**)> kGetAddrInfoW("ws2_32.dll",
                                                                                              "GetAddrInfoW");
sys::Proc<void(ADDRINFOW*)> kFreeAddrInfoW("ws2_32.dll", "FreeAddrInfoW");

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
  auto name = utf8::toUtf16(host);
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  ADDRINFOW* res = nullptr;
  int32_t rc = kGetAddrInfoW(reinterpret_cast<const wchar_t*>(name.c_str()), nullptr, &hints, &res);
  if (rc != 0) return fail(errorf("lookup %s: %w", host, Error::system(static_cast<uint32_t>(rc))));
  auto out = ipv4Answers(res);
  kFreeAddrInfoW(res);
  return out;
}

}  // namespace tv::tunnel
#endif
