#ifdef _WIN32
#include "sys/format.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winsock.h"
#include "tunnel/addrinfo.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {
namespace {

// The wide form: the narrow one would read the name through the ANSI code
// page, which cannot hold every name a user's configuration may carry.
sys::Proc<int32_t(const wchar_t*, const wchar_t*, const ADDRINFOW*, ADDRINFOW**)> kGetAddrInfoW("ws2_32.dll",
                                                                                              "GetAddrInfoW");
sys::Proc<void(ADDRINFOW*)> kFreeAddrInfoW("ws2_32.dll", "FreeAddrInfoW");

}  // namespace

Result<std::vector<tv::addr::V4>> lookupIPv4(const std::string& host) {
  if (auto s = sys::startWinsock(); !s) return fail(errorf("lookup %s: %w", host, s.error()));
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
