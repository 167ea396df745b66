// The binding's load outcome is fixed for the life of a process, so every
// scenario runs in a process of its own.
#include <gtest/gtest.h>

#include "child_check.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "sys/seam.h"
#include "sys/winerror.h"
#include "wintun/install.h"
#include "wintun/wintun.h"

namespace tv::wintun {
namespace {
namespace fs = std::filesystem;

#ifndef _WIN32
// A small library in the seam's table stands in for the file on Linux; the
// path loader counts the loads.
std::atomic<int> loads{0};
uint64_t fakeAdapter = 0x1234;
void* createAdapter(const char16_t*, const char16_t*, const Guid*) { return &fakeAdapter; }
void closeAdapter(void*) {}
void getLUID(void* a, uint64_t* luid) { *luid = *static_cast<uint64_t*>(a); }
uint32_t version() { return 14; }
void* noSession(void*, uint32_t) { return nullptr; }
void nothing(void*) {}

Result<std::string> countingLoader(const std::string& path) {
  ++loads;
  if (path.ends_with("broken.dll")) return std::string("tvtest-broken-wintun.dll");
  return std::string("tvtest-wintun.dll");
}

uint32_t noError() { return 0; }

void installFake() {
  if (!sys::resolve("kernel32.dll", "GetLastError"))
    sys::replaceProc("kernel32.dll", "GetLastError", reinterpret_cast<void*>(&noError));
  sys::ProcMap full = {
      {"WintunCreateAdapter", reinterpret_cast<void*>(&createAdapter)},
      {"WintunCloseAdapter", reinterpret_cast<void*>(&closeAdapter)},
      {"WintunGetAdapterLUID", reinterpret_cast<void*>(&getLUID)},
      {"WintunGetRunningDriverVersion", reinterpret_cast<void*>(&version)},
      {"WintunStartSession", reinterpret_cast<void*>(&noSession)},
      {"WintunEndSession", reinterpret_cast<void*>(&nothing)},
      {"WintunGetReadWaitEvent", reinterpret_cast<void*>(&nothing)},
      {"WintunReceivePacket", reinterpret_cast<void*>(&nothing)},
      {"WintunReleaseReceivePacket", reinterpret_cast<void*>(&nothing)},
      {"WintunAllocateSendPacket", reinterpret_cast<void*>(&nothing)},
      {"WintunSendPacket", reinterpret_cast<void*>(&nothing)},
  };
  auto broken = full;
  broken.erase("WintunEndSession");
  sys::installLibrary("tvtest-wintun.dll", full);
  sys::installLibrary("tvtest-broken-wintun.dll", broken);
  sys::setPathLoader(&countingLoader);
}

std::string goodPath() { return "/nowhere/wintun.dll"; }
std::string brokenPath() { return "/nowhere/broken.dll"; }
#else
void installFake() {}
// The stand-in DLL built next to the test executable, installed like the
// real one.
std::string goodPath() {
  std::ifstream in(TV_STANDIN_DLL, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto dir = fs::temp_directory_path() / "tv-wintun-binding";
  auto r = installLibrary(bytes, sha256Hex(bytes), dir.string());
  CHECK(r.has_value());
  return *r;
}
// A real library without any of the entry points.
std::string brokenPath() { return "C:\\windows\\system32\\version.dll"; }
#endif

class Binding : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Binding, UseBeforePathKeepsFailing) {
  EXPECT_EXIT(
      {
        installFake();
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!a && a.error().text() == "wintun.dll path not set");
        SetDLLPath(goodPath());
        auto b = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!b && b.error().text() == "wintun.dll path not set");
        CHECK(!RunningVersion());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Binding, MissingEntryPointFailsForTheRestOfTheProcess) {
  EXPECT_EXIT(
      {
        installFake();
        SetDLLPath(brokenPath());
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!a && a.error().systemCode() == ERROR_PROC_NOT_FOUND);
        SetDLLPath(goodPath());
        auto v = RunningVersion();
        CHECK(!v && v.error().systemCode() == ERROR_PROC_NOT_FOUND);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Binding, AdapterLifecycle) {
  EXPECT_EXIT(
      {
        installFake();
        SetDLLPath(goodPath());
        CHECK(!CreateAdapter(std::string_view("Tav\0rin", 7), "WireGuard", nullptr));
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(a.has_value());
        CHECK((*a)->LUID() != 0);
        auto v = RunningVersion();
        CHECK(v && *v == 14);
        CHECK((*a)->Close().has_value());
        CHECK((*a)->Close().has_value());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Binding, ConcurrentFirstCallersShareOneLoad) {
  EXPECT_EXIT(
      {
        installFake();
        SetDLLPath(goodPath());
        std::atomic<int> ok{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < 8; ++i)
          ts.emplace_back([&] {
            if (RunningVersion()) ++ok;
          });
        for (auto& t : ts) t.join();
        CHECK(ok == 8);
#ifndef _WIN32
        CHECK(loads == 1);
#endif
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

#ifdef _WIN32
TEST_F(Binding, StandInSessionReportsNothingToReceive) {
  EXPECT_EXIT(
      {
        SetDLLPath(goodPath());
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(a.has_value());
        auto s = (*a)->StartSession(8 * 1024 * 1024);
        CHECK(s.has_value());
        CHECK(s->ReadWaitEvent() != nullptr);
        auto p = s->ReceivePacket();
        CHECK(!p && p.error().systemCode() == ERROR_NO_MORE_ITEMS);
        auto out = s->AllocateSendPacket(60);
        CHECK(out && out->size() == 60);
        s->SendPacket(*out);
        s->End();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace tv::wintun
