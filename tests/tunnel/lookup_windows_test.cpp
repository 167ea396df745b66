// Host names reach the Windows resolver as UTF-16, whatever the ANSI code
// page could hold. The resolver is replaced behind the seam by one that
// records the name it is given.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "sys/seam.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {
namespace {

std::wstring asked;
int frees = 0;
sockaddr_in answerAddr{};
ADDRINFOW answer{};

int WSAAPI fakeGetAddrInfoW(const wchar_t* name, const wchar_t*, const ADDRINFOW* hints, ADDRINFOW** res) {
  asked = name ? name : L"";
  if (!hints || hints->ai_family != AF_INET) return WSAEINVAL;
  answerAddr.sin_family = AF_INET;
  answerAddr.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7
  answer.ai_family = AF_INET;
  answer.ai_addrlen = sizeof answerAddr;
  answer.ai_addr = reinterpret_cast<sockaddr*>(&answerAddr);
  *res = &answer;
  return 0;
}

void WSAAPI fakeFreeAddrInfoW(ADDRINFOW* res) {
  if (res == &answer) ++frees;
}

TEST(LookupWindows, TheNameReachesTheResolverAsUtf16) {
  sys::ProcMap procs;
  auto start = sys::resolve("ws2_32.dll", "WSAStartup");
  ASSERT_TRUE(start);
  procs["WSAStartup"] = *start;
  procs["GetAddrInfoW"] = reinterpret_cast<void*>(&fakeGetAddrInfoW);
  procs["FreeAddrInfoW"] = reinterpret_cast<void*>(&fakeFreeAddrInfoW);
  sys::installLibrary("ws2_32.dll", procs);

  auto r = resolveUDP4("сервер.пример.uz:51820");
  sys::uninstallLibrary("ws2_32.dll");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(asked, L"\u0441\u0435\u0440\u0432\u0435\u0440.\u043f\u0440\u0438\u043c\u0435\u0440.uz");
  EXPECT_EQ(r->ip, (tv::addr::V4{192, 0, 2, 7}));
  EXPECT_EQ(r->port, 51820);
  EXPECT_EQ(frees, 1) << "the answer was not given back";
}

}  // namespace
}  // namespace tv::tunnel
#endif
