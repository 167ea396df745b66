// The device's Wintun adapter over the Wintun binding: on Linux the
// simulated module (the system's side of the rings is scripted), on Windows
// the stand-in library. The binding's state is per process, so each
// scenario runs in a child.
#include <gtest/gtest.h>

#include "wintun/child_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "awg/wintun_adapter.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/winerror.h"
#include "tunnel/testbed/wintun_library.h"

#ifndef _WIN32
#include "sim/faults.h"
#include "sim/net/netstack.h"
#include "sim/wintun/wintun_control.h"
#endif

namespace tv::awg {
namespace {
namespace fs = std::filesystem;

void useInstalledLibrary() {
  std::string folder = (fs::temp_directory_path() / "tv-awg-wintun").string();
#ifdef _WIN32
  std::ifstream in(TV_STANDIN_DLL, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CHECK(tunnel::testbed::useWintunLibrary(bytes, folder).has_value());
#else
  CHECK(tunnel::testbed::useSimulatedWintun(folder).has_value());
#endif
}

void lifecycle() {
  useInstalledLibrary();
  auto a = createWintunAdapter("Tavrin", nullptr, 0);
  CHECK(a.has_value());
  Adapter& ad = **a;
  uint64_t luid = ad.luid();
  CHECK(luid != 0);
  CHECK(ad.mtu() == kDefaultMtu);
  ad.forceMtu(1380);
  CHECK(ad.mtu() == 1380);

  uint8_t buf[2048];
  auto none = ad.read(buf, false);
  CHECK(none && *none == 0);
  const uint8_t packet[] = {0x45, 0, 0, 28, 1, 2, 3};
  CHECK(ad.write(packet).has_value());
#ifndef _WIN32
  auto sent = sim::wintun::takeSent(luid);
  CHECK(sent.size() == 1 && sent[0].size() == sizeof packet);
  CHECK(sim::net::findInterface(luid)->alias == "Tavrin");

  // A waiting read takes the next packet from the system, whether it was
  // already blocked when the packet came or not yet reading.
  std::thread sys([luid] {
    const uint8_t in[] = {0x60, 0, 0, 0};
    CHECK(sim::wintun::inject(luid, in));
  });
  auto got = ad.read(buf, true);
  sys.join();
  CHECK(got && *got == 4 && buf[0] == 0x60);

  // A full send ring drops the packet without an error.
  std::vector<uint8_t> big(60000, 0x45);
  for (int i = 0; i < 200; ++i) CHECK(ad.write(big).has_value());
  CHECK(sim::wintun::takeSent(luid).size() < 200);
#endif

  // Closing wakes a blocked reader (or fails the read about to block) and
  // ends the adapter.
  std::thread closer([&ad] {
    CHECK(ad.close().has_value());
  });
  auto after = ad.read(buf, true);
  closer.join();
  CHECK(!after && after.error().systemCode() == ERROR_HANDLE_EOF);
  CHECK(ad.luid() == 0);
  CHECK(ad.close().has_value());
  CHECK(!ad.write(packet));
#ifndef _WIN32
  CHECK(!sim::net::findInterface(luid));
#endif
  std::exit(0);
}

#ifndef _WIN32
// The quit event is made last; where Windows cannot make it (out of
// resources), the session and the adapter made before go again, so that no
// adapter "Tavrin" is left behind, and a later try works.
constexpr uint32_t kNoSystemResources = 1450;  // ERROR_NO_SYSTEM_RESOURCES

void* refusingCreateEvent(void*, int32_t, int32_t, const char16_t*) {
  sys::lastError().set(kNoSystemResources);
  return nullptr;
}

void noQuitEvent() {
  useInstalledLibrary();
  void* real = *sys::resolve("kernel32.dll", "CreateEventW");
  sys::replaceProc("kernel32.dll", "CreateEventW", reinterpret_cast<void*>(&refusingCreateEvent));
  auto a = createWintunAdapter("Tavrin", nullptr, 0);
  sys::replaceProc("kernel32.dll", "CreateEventW", real);
  CHECK(!a && a.error().is(kNoSystemResources));
  CHECK(sim::wintun::adapters().empty());
  for (const auto& i : sim::net::interfaces()) CHECK(i.alias != "Tavrin");
  auto again = createWintunAdapter("Tavrin", nullptr, 0);
  CHECK(again.has_value());
  CHECK((*again)->close().has_value());
  std::exit(0);
}

// A close whose wake-up fails (SetEvent refused) still ends a reader
// blocked on the rings: it sees the closed mark within a slice of its wait.
void closeWithoutTheWakeUp() {
  useInstalledLibrary();
  auto a = createWintunAdapter("Tavrin", nullptr, 0);
  CHECK(a.has_value());
  Adapter& ad = **a;
  sim::faults::failCall("SetEvent", 1, sim::faults::failureOf("SetEvent", ERROR_INVALID_HANDLE));
  std::thread closer([&ad] { CHECK(ad.close().has_value()); });
  uint8_t buf[2048];
  auto after = ad.read(buf, true);
  closer.join();
  CHECK(!after && after.error().systemCode() == ERROR_HANDLE_EOF);
  CHECK(sim::faults::firedFailures() == 1);
  CHECK(sim::wintun::adapters().empty());
  std::exit(0);
}
#endif

void missingPath() {
  auto a = createWintunAdapter("Tavrin", nullptr, 0);
  CHECK(!a && a.error().text() == "wintun.dll path not set");
  std::exit(0);
}

TEST(WintunAdapter, ReadsWritesAndCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lifecycle(), ::testing::ExitedWithCode(0), "");
}

#ifndef _WIN32
TEST(WintunAdapter, AQuitEventThatCannotBeMadeLeavesNoAdapter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(noQuitEvent(), ::testing::ExitedWithCode(0), "");
}

TEST(WintunAdapter, ACloseWhoseWakeUpFailsStillEndsTheReader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(closeWithoutTheWakeUp(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST(WintunAdapter, WithoutTheLibraryPathFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(missingPath(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tv::awg
