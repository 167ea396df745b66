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

// A folder of the test's own, shared by its child process.
fs::path scratch() {
  // The name comes from the running test, so the test and the child that EXPECT_EXIT starts for it
  // work out the same folder. The child leaves through std::exit and never reaches TearDown; the
  // parent removes what it wrote.
  return fs::temp_directory_path() /
         ("tv-wintun-binding-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

#ifndef _WIN32
// A small library in the seam's table stands in for the file on Linux; the
// path loader counts the loads.
std::atomic<int> loads{0};
// The variable's address serves as the adapter handle and its value as the LUID: getLUID reads
// 0x1234 back through the handle. It has to stay nonzero, since AdapterLifecycle checks that
// LUID() is not 0.
uint64_t fakeAdapter = 0x1234;
void* createAdapter(const char16_t*, const char16_t*, const Guid*) { return &fakeAdapter; }
void closeAdapter(void*) {}
void getLUID(void* a, uint64_t* luid) { *luid = *static_cast<uint64_t*>(a); }
uint32_t version() { return 14; }
// No scenario built for Linux starts a session, so the session entry points only have to be found
// by name; this one and nothing() fill their places.
void* noSession(void*, uint32_t) { return nullptr; }
void nothing(void*) {}

// Counts before it picks a library, so a load of the broken one counts too. Only the end of the
// path matters: a path ending in broken.dll gets the table with a gap, and whatever else is asked
// for gets the full one.
Result<std::string> countingLoader(const std::string& path) {
  ++loads;
  if (path.ends_with("broken.dll")) return std::string("tvtest-broken-wintun.dll");
  return std::string("tvtest-wintun.dll");
}

uint32_t noError() { return 0; }

// Each scenario calls this first in its own child process, before the binding is used, so that a
// load finds these tables and the counter starts from 0.
void installFake() {
  // An entry that already resolves is kept; the constant 0 goes in only where there is none.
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
  // Ten of the eleven entry points remain. A single gap must be enough to make the whole load fail
  // with ERROR_PROC_NOT_FOUND.
  auto broken = full;
  broken.erase("WintunEndSession");
  sys::installLibrary("tvtest-wintun.dll", full);
  sys::installLibrary("tvtest-broken-wintun.dll", broken);
  sys::setPathLoader(&countingLoader);
}

// The files exist (their digest is checked before the load); the path
// loader maps them to the libraries above.
std::string fileWith(const char* name, std::string_view text) {
  // The temporary stream closes at the end of its statement, so the text is on disk before the
  // path is returned and usePath can read the file for its digest.
  fs::create_directories(scratch());
  auto p = scratch() / name;
  std::ofstream(p, std::ios::binary) << text;
  return p.string();
}
std::string goodPath() { return fileWith("wintun.dll", "stands in for wintun"); }
std::string brokenPath() { return fileWith("broken.dll", "stands in for a broken wintun"); }
#else
// Empty here because goodPath installs a real DLL; it lets the scenarios share one body on both
// platforms.
void installFake() {}
// The stand-in DLL built next to the test executable, installed like the
// real one.
std::string goodPath() {
  // CHECK ends the process when the install fails, so the result is dereferenced only when it
  // holds a path. The digest is taken from the bytes just read, which makes the install's own
  // comparison succeed.
  std::ifstream in(TV_STANDIN_DLL, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto dir = scratch();
  auto r = installLibrary(bytes, sha256Hex(bytes), dir.string());
  CHECK(r.has_value());
  return *r;
}
// A real library without any of the entry points.
std::string brokenPath() { return "C:\\windows\\system32\\version.dll"; }
#endif

// A file that cannot be opened reads as no bytes and gives the digest of empty input, not an
// error.
std::string fileDigest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return sha256Hex(bytes);
}

// The path with the digest of the file as it is now.
void usePath(const std::string& path) { SetDLLPath(path, fileDigest(path)); }

class Binding : public ::testing::Test {
 protected:
  // The threadsafe style starts the test executable afresh for the child instead of only forking,
  // so the child begins with unused binding state. Without it, state or threads of the parent
  // could carry over.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Runs in the parent after the child has exited. The error_code overload keeps a failed removal
  // from throwing out of the fixture.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(scratch(), ec);
  }
};

// The first CreateAdapter runs with no path and settles the outcome. Setting a good path
// afterwards must change nothing, neither for a second CreateAdapter nor for RunningVersion, which
// shares that outcome.
TEST_F(Binding, UseBeforePathKeepsFailing) {
  EXPECT_EXIT(
      {
        installFake();
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!a && a.error().text() == "wintun.dll path not set");
        usePath(goodPath());
        auto b = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!b && b.error().text() == "wintun.dll path not set");
        CHECK(!RunningVersion());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The second call is a different function with a good path set, yet it must report the first
// load's error code: the failure belongs to the process, not to the path or the function.
TEST_F(Binding, MissingEntryPointFailsForTheRestOfTheProcess) {
  EXPECT_EXIT(
      {
        installFake();
        usePath(brokenPath());
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!a && a.error().systemCode() == ERROR_PROC_NOT_FOUND);
        usePath(goodPath());
        auto v = RunningVersion();
        CHECK(!v && v.error().systemCode() == ERROR_PROC_NOT_FOUND);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The file changed between its installation and the first use: it is never
// loaded, and the failure stays.
TEST_F(Binding, AFileChangedSinceItWasInstalledIsNotLoaded) {
  // The order matters: usePath records the digest first, then seven more bytes are appended, so
  // the file no longer matches when CreateAdapter first needs it. On Linux a count of 0 loads
  // shows that the comparison comes before the path loader is called.
  EXPECT_EXIT(
      {
        installFake();
        std::string path = goodPath();
        usePath(path);
        std::ofstream(path, std::ios::binary | std::ios::app) << "planted";
        auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
        CHECK(!a && a.error().text().find("does not match its digest") != std::string::npos);
        CHECK(!RunningVersion());
#ifndef _WIN32
        CHECK(loads == 0);
#endif
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The explicit length 7 keeps the zero byte inside the name; a plain literal would end at "Tav".
// That name is refused, but the refusal must not stick, as the next CreateAdapter succeeds.
// Closing twice must succeed both times.
TEST_F(Binding, AdapterLifecycle) {
  EXPECT_EXIT(
      {
        installFake();
        usePath(goodPath());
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
        usePath(goodPath());
        std::atomic<int> ok{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < 8; ++i)
          ts.emplace_back([&] {
            // The eight threads race to be the first caller. Each must get a version, and the
            // loader's count must still be 1 after the joins.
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
// Needs no installFake, because the session calls go to the DLL that goodPath installs. A new
// session has nothing queued, so receiving reports ERROR_NO_MORE_ITEMS at once, and the send
// buffer has exactly the 60 bytes asked for.
TEST_F(Binding, StandInSessionReportsNothingToReceive) {
  EXPECT_EXIT(
      {
        usePath(goodPath());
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
