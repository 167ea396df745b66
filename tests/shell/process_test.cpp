#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/process.h"
#include "sim/fixture.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#ifndef _WIN32
#include "sim/base/control.h"
#endif

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them.
class EnvGuard {
 public:
  explicit EnvGuard(std::initializer_list<std::string> names) {
    for (const auto& n : names) saved_.emplace_back(n, sys::getEnvironmentVariable(n));
  }
  ~EnvGuard() {
    // A failed read is saved as an error and taken to mean that the variable was not set, so it is
    // removed again instead of being set to an empty text.
    for (const auto& [n, v] : saved_) {
      if (v) (void)sys::setEnvironmentVariable(n, *v);
      else (void)sys::unsetEnvironmentVariable(n);
    }
  }

 private:
  std::vector<std::pair<std::string, Result<std::string>>> saved_;
};

// A user can set LOCALAPPDATA for their elevated processes too: the folder
// comes from the system whatever the environment says.
TEST(DataDir, ComesFromTheSystemNotTheEnvironment) {
  EnvGuard guard{"LOCALAPPDATA", "AppData"};
  auto known = sys::getKnownFolderPath(sys::KnownFolder::LocalAppData);
  ASSERT_TRUE(known);
  ASSERT_FALSE(known->empty());
  ASSERT_TRUE(sys::setEnvironmentVariable("LOCALAPPDATA", "elsewhere"));
  ASSERT_TRUE(sys::setEnvironmentVariable("AppData", "roaming"));
  EXPECT_EQ(dataDir(), joinPath(*known, "Tavrin"));
}

// SHGetKnownFolderPath on a system without the folder:
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and no block.
int32_t noSuchFolder(const void*, uint32_t, void*, char16_t** path) {
  *path = nullptr;
  return static_cast<int32_t>(0x80070002u);
}

// Replaces the system's answer for one test; shell32 leaves the table as it
// found it.
class NoKnownFolders {
 public:
  NoKnownFolders() : installed_(sys::isInstalled("shell32.dll")) {
    if (installed_) real_ = *sys::resolve("shell32.dll", "SHGetKnownFolderPath");
    sys::replaceProc("shell32.dll", "SHGetKnownFolderPath", reinterpret_cast<sys::ProcAddr>(&noSuchFolder));
  }
  ~NoKnownFolders() {
    if (installed_)
      sys::replaceProc("shell32.dll", "SHGetKnownFolderPath", real_);
    else
      sys::uninstallLibrary("shell32.dll");
  }

 private:
  bool installed_;
  sys::ProcAddr real_ = nullptr;
};

TEST(DataDir, VariablesServeOnlyASystemWithoutTheFolder) {
  EnvGuard guard{"LOCALAPPDATA", "AppData"};
  NoKnownFolders none;
  ASSERT_TRUE(sys::setEnvironmentVariable("LOCALAPPDATA", "local"));
  ASSERT_TRUE(sys::setEnvironmentVariable("AppData", "roaming"));
  EXPECT_EQ(dataDir(), joinPath("local", "Tavrin"));
  ASSERT_TRUE(sys::unsetEnvironmentVariable("LOCALAPPDATA"));
  EXPECT_EQ(dataDir(), joinPath("roaming", "Tavrin"));
  ASSERT_TRUE(sys::unsetEnvironmentVariable("AppData"));
  EXPECT_EQ(dataDir(), "Tavrin");
}

class LogSetup : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    dir = fs::path(root_) / "logsetup";
    fs::create_directories(dir);
  }
  void TearDown() override {
    log::setOutput(nullptr);
    SimTest::TearDown();
  }
  void writeLog(uint64_t size) { std::ofstream(dir / "tavrin.log", std::ios::binary) << std::string(size, 'x'); }
  // Makes `dir` the program's own folder, with no log in it yet (a folder of
  // anyone else's is taken over, logged, at the first start).
  void ownFolder() {
    setupLog(sys::pathToUtf8(dir));
    log::setOutput(nullptr);
    fs::remove(dir / "tavrin.log");
  }
  fs::path dir;
};

TEST_F(LogSetup, RotatesOnlyAboveOneMebibyte) {
  ownFolder();
  writeLog(1048576);
  setupLog(sys::pathToUtf8(dir));
  log::setOutput(nullptr);
  EXPECT_FALSE(fs::exists(dir / "tavrin.log.old"));
  if (test::underWine())  // the folder is taken over again, and says so
    EXPECT_GT(fs::file_size(dir / "tavrin.log"), 1048576u);
  else
    EXPECT_EQ(fs::file_size(dir / "tavrin.log"), 1048576u);

  writeLog(1048577);
  std::ofstream(dir / "tavrin.log.old") << "earlier";
  setupLog(sys::pathToUtf8(dir));
  log::line("after rotation");
  log::setOutput(nullptr);
  EXPECT_EQ(fs::file_size(dir / "tavrin.log.old"), 1048577u);
  std::ifstream in(dir / "tavrin.log");
  std::string line;
  std::getline(in, line);
  // (Under Wine the folder is taken over at every start, which is logged first.)
  if (test::underWine() && line.find("taken over") != std::string::npos) std::getline(in, line);
  EXPECT_TRUE(line.ends_with(" after rotation")) << line;
}

TEST_F(LogSetup, CreatesMissingFolders) {
  auto nested = dir / "a" / "b";
  setupLog(sys::pathToUtf8(nested));
  EXPECT_TRUE(log::enabled());
  log::setOutput(nullptr);
  EXPECT_TRUE(fs::exists(nested / "tavrin.log"));
}

#ifndef _WIN32
TEST_F(LogSetup, MissingParentsAreTheOwnersAlone) {
  auto nested = dir / "p" / "q" / "r";
  setupLog(sys::pathToUtf8(nested));
  log::setOutput(nullptr);
  for (auto f : {dir / "p", dir / "p" / "q", nested})
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all, fs::perms::owner_all) << f;
}
#endif

// The log stays open while the program starts helpers (netsh): they must not
// inherit it.
#ifdef _WIN32
TEST_F(LogSetup, LogHandleIsNotInherited) {
  auto f = openLogFile(sys::pathToUtf8(dir / "tavrin.log"));
  ASSERT_TRUE(f);
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(f->get(), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}
#endif

TEST_F(LogSetup, UnopenableLogIsDiscarded) {
  if (test::underWine()) GTEST_SKIP() << "Wine keeps no access lists: the folder is taken over at every start, and a "
                                         "folder in the log's place set aside";
  ownFolder();
  fs::create_directories(dir / "tavrin.log");  // a folder where the file should be
  setupLog(sys::pathToUtf8(dir));
  EXPECT_FALSE(log::enabled());
  log::line("dropped");
}

#ifndef _WIN32
// Wine has no symbolic links to plant: these run against the simulated
// Windows, where a Linux symbolic link stands for a junction or a link.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The entry set aside in place of `p` ("<p>.set-aside-<time>"), if any.
fs::path setAsideOf(const fs::path& p) {
  std::string prefix = p.filename().string() + ".set-aside-";
  for (const auto& e : fs::directory_iterator(p.parent_path()))
    if (e.path().filename().string().starts_with(prefix)) return e.path();
  return {};
}

// A data folder planted as a link (a junction to a folder of the system,
// say) is set aside, never written through, and the folder made afresh.
TEST_F(LogSetup, APlantedFolderLinkIsSetAside) {
  fs::path elsewhere = fs::path(root_) / "elsewhere";
  fs::create_directories(elsewhere);
  fs::path data = dir / "Tavrin";
  fs::create_directory_symlink(elsewhere, data);
  setupLog(sys::pathToUtf8(data));
  log::line("after");
  log::setOutput(nullptr);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::is_symlink(data));
  EXPECT_TRUE(fs::is_directory(data));
  EXPECT_TRUE(fs::is_symlink(setAsideOf(data)));
  std::string text = slurp(data / "tavrin.log");
  EXPECT_NE(text.find("is not a plain folder, set aside as"), std::string::npos) << text;
  EXPECT_NE(text.find(" after\n"), std::string::npos) << text;
}

// In a folder left by an earlier version, a log planted as a link to a file
// of the system is set aside before anything is appended, and so is its
// rotated copy; the folder and the new log are administrators' alone.
TEST_F(LogSetup, APlantedLogLinkIsSetAsideAndTheFolderSecured) {
  fs::path victim = fs::path(root_) / "victim.txt";
  std::ofstream(victim) << std::string(2 << 20, 'v');  // big enough to be rotated
  fs::create_symlink(victim, dir / "tavrin.log");
  fs::create_symlink(victim, dir / "tavrin.log.old");
  setupLog(sys::pathToUtf8(dir));
  log::line("after");
  log::setOutput(nullptr);
  EXPECT_EQ(fs::file_size(victim), size_t{2} << 20);
  EXPECT_FALSE(fs::is_symlink(dir / "tavrin.log"));
  EXPECT_TRUE(fs::is_symlink(setAsideOf(dir / "tavrin.log")));
  EXPECT_TRUE(fs::is_symlink(setAsideOf(dir / "tavrin.log.old")));
  std::string text = slurp(dir / "tavrin.log");
  EXPECT_NE(text.find("taken over and secured"), std::string::npos) << text;

  sim::control::setElevated(false);
  sys::Proc<void*(const char16_t*, uint32_t, uint32_t, void*, uint32_t, uint32_t, void*)> createFileW(
      "kernel32.dll", "CreateFileW");
  sys::Proc<uint32_t()> getLastError("kernel32.dll", "GetLastError");
  getLastError.get();
  void* h = createFileW(utf8::toUtf16(sys::pathToUtf8(dir / "tavrin.log")).c_str(), 0x80000000u, 1, nullptr, 3, 0,
                        nullptr);
  EXPECT_EQ(h, reinterpret_cast<void*>(static_cast<intptr_t>(-1)));
  EXPECT_EQ(getLastError(), 5u);  // ERROR_ACCESS_DENIED
}

TEST(Fatal, LogsShowsAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("something broke"), ::testing::ExitedWithCode(1), "something broke");
}
#endif

}  // namespace
}  // namespace tv::shell
