#include "sys/winsock.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sys/seam.h"

namespace tv::sys {
namespace {

constexpr int32_t kSysNotReady = 10091;  // WSASYSNOTREADY

int starts = 0;

// The network subsystem is not ready at the first start, as early in a boot.
int32_t notReadyAtFirst(uint16_t version, void*) {
  ++starts;
  if (starts == 1) return kSysNotReady;
  return version == winsock::kVersion22 ? 0 : 10092;  // WSAVERNOTSUPPORTED
}

// In a process of its own: Winsock stays started once it is.
TEST(Winsock, AFailedStartIsReportedAndTriedAgainThenKept) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        installLibrary("ws2_32.dll", {{"WSAStartup", reinterpret_cast<ProcAddr>(&notReadyAtFirst)}});
        auto first = startWinsock();
        auto second = startWinsock();
        auto third = startWinsock();
        bool ok = !first && first.error().is(kSysNotReady) && second && third && starts == 2;
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tv::sys
