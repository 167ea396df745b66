// The state file belongs to SYSTEM and Administrators: an unelevated
// program of the same user can neither read it nor steer its writes with a
// planted link, and a file no state can be is refused unread.
//
// Wine keeps no access lists on files and has no symbolic links to plant, so
// those cases run against the simulated Windows only; the size bound runs
// on both.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/fixture.h"
#include "store/store.h"
#include "sys/admin_files.h"
#include "sys/file_values.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

#ifndef _WIN32
#include "sim/base/control.h"
#endif

namespace tv::store {
namespace {

namespace fs = std::filesystem;

class StoreProtection : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    dir_ = fs::path(root_) / "Tavrin";
#ifndef _WIN32
    sim::control::setElevated(true);
#endif
  }
  std::string dir() const { return dir_.string(); }
  fs::path file() const { return dir_ / "state.json"; }

  fs::path dir_;
};

#ifndef _WIN32
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

sys::Proc<void*(const char16_t*, uint32_t, uint32_t, void*, uint32_t, uint32_t, void*)> createFileW("kernel32.dll",
                                                                                                  "CreateFileW");
sys::Proc<int32_t(void*)> closeHandle("kernel32.dll", "CloseHandle");
sys::Proc<uint32_t()> getLastError("kernel32.dll", "GetLastError");

// What CreateFileW answers this token: 0 when the entry opened.
uint32_t openError(const fs::path& p, uint32_t access, uint32_t flags = 0) {
  getLastError.get();
  void* h = createFileW(utf8::toUtf16(p.string()).c_str(), access, sys::kFileShareRead, nullptr, sys::kOpenExisting,
                        flags, nullptr);
  if (h == reinterpret_cast<void*>(static_cast<intptr_t>(-1))) return getLastError();
  closeHandle(h);
  return 0;
}

TEST_F(StoreProtection, AnUnelevatedProgramCannotReadTheStateFile) {
  {
    auto st = Store::Open(dir());
    std::lock_guard lock(*st);
    st->S.Token = "session";
    st->S.Lang = "fr";
    ASSERT_TRUE(st->Save());
  }
  sim::control::setElevated(false);
  EXPECT_EQ(openError(file(), sys::kGenericRead), ERROR_ACCESS_DENIED);
  EXPECT_EQ(openError(dir_, sys::kFileReadData, sys::kFileFlagBackupSemantics), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Store::Open(dir())->S.Lang, "");
  sim::control::setElevated(true);
  EXPECT_EQ(openError(file(), sys::kGenericRead), 0u);
  EXPECT_EQ(Store::Open(dir())->S.Token, "session");
}

// What an earlier version left (a folder and a state file of the user's,
// open to them) is taken over at the next save: the user stays signed in,
// and only administrators can read the file from then on.
TEST_F(StoreProtection, AStateFileLeftByAnEarlierVersionIsTakenOver) {
  {
    auto st = Store::Open(dir());
    std::lock_guard lock(*st);
    st->S.Token = "session";
    ASSERT_TRUE(st->Save());
  }
  std::string text = slurp(file());
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  std::ofstream(file(), std::ios::binary) << text;
  sim::control::setElevated(false);
  ASSERT_EQ(openError(file(), sys::kGenericRead), 0u);  // open to the user, as before
  sim::control::setElevated(true);

  auto st = Store::Open(dir());
  std::lock_guard lock(*st);
  EXPECT_EQ(st->S.Token, "session");
  ASSERT_TRUE(st->Save());
  sim::control::setElevated(false);
  EXPECT_EQ(openError(file(), sys::kGenericRead), ERROR_ACCESS_DENIED);
}

// A link planted where the save writes its temporary file must not carry the
// elevated write to the file it points at.
TEST_F(StoreProtection, ALinkPlantedAsTheTemporaryFileLeavesItsTargetAlone) {
  fs::path victim = fs::path(root_) / "victim.txt";
  std::ofstream(victim) << "precious";
  struct Case {
    const char* name;
    bool securedFirst;  // the folder is already the program's own
  } cases[] = {{"in a folder left by an earlier version", false}, {"in the program's folder", true}};
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    if (c.securedFirst) {
      auto first = Store::Open(dir());
      ASSERT_TRUE(first->Save());
    } else {
      fs::create_directories(dir_);
    }
    fs::create_symlink(victim, dir_ / "state.json.tmp");
    auto st = Store::Open(dir());
    std::lock_guard lock(*st);
    st->S.Lang = "uz";
    ASSERT_TRUE(st->Save()) << c.name;
    EXPECT_EQ(slurp(victim), "precious") << c.name;
    EXPECT_FALSE(fs::is_symlink(file())) << c.name;
    EXPECT_EQ(Store::Open(dir())->S.Lang, "uz") << c.name;
  }
}

// ReadFile, counted, over the simulated one.
int readCalls = 0;
sys::ProcAddr realReadFile = nullptr;
int32_t countingReadFile(void* h, void* buf, uint32_t n, uint32_t* got, void* ov) {
  ++readCalls;
  return reinterpret_cast<int32_t (*)(void*, void*, uint32_t, uint32_t*, void*)>(realReadFile)(h, buf, n, got, ov);
}
#endif

// A state file is a few hundred bytes. One over 1 MiB is refused before any
// of it is read: a 200 MB one (sparse, so the test is small) costs nothing.
TEST_F(StoreProtection, AFileNoStateCanBeIsRefusedUnread) {
  constexpr uint64_t kLimit = 1 << 20;
  auto padded = [](uint64_t size) {
    std::string head = R"({"lang":"uz","pad":")", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  fs::create_directories(dir_);
  struct Case {
    const char* name;
    uint64_t size;
    bool read;
  } cases[] = {{"exactly 1 MiB", kLimit, true}, {"one byte more", kLimit + 1, false}};
  for (const auto& c : cases) {
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << padded(c.size);
    EXPECT_EQ(Store::Open(dir())->S.Lang, c.read ? "uz" : "") << c.name;
  }

  std::ofstream(file(), std::ios::binary | std::ios::trunc) << R"({"lang":"uz"})";
  fs::resize_file(file(), 200'000'000);
#ifndef _WIN32
  readCalls = 0;
  realReadFile = *sys::resolve("kernel32.dll", "ReadFile");
  sys::replaceProc("kernel32.dll", "ReadFile", reinterpret_cast<sys::ProcAddr>(&countingReadFile));
#endif
  auto r = sys::adminfiles::readBounded(file().string(), kLimit);
  auto st = Store::Open(dir());
#ifndef _WIN32
  sys::replaceProc("kernel32.dll", "ReadFile", realReadFile);
  EXPECT_EQ(readCalls, 0);
#endif
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ERROR_FILE_TOO_LARGE)) << r.error().text();
  EXPECT_EQ(st->S.Lang, "");
}

}  // namespace
}  // namespace tv::store
