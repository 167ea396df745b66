#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/process.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#endif
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/seam.h"
#include "sys/winapi.h"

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

class LogSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / "tv-logsetup" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    log::setOutput(nullptr);
    fs::remove_all(dir);
  }
  void writeLog(uint64_t size) { std::ofstream(dir / "tavrin.log", std::ios::binary) << std::string(size, 'x'); }
  fs::path dir;
};

TEST_F(LogSetup, RotatesOnlyAboveOneMebibyte) {
  writeLog(1048576);
  setupLog(sys::pathToUtf8(dir));
  log::setOutput(nullptr);
  EXPECT_FALSE(fs::exists(dir / "tavrin.log.old"));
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
TEST_F(LogSetup, LogHandleIsNotInherited) {
  std::FILE* f = openLogFile(sys::pathToUtf8(dir / "tavrin.log"));
  ASSERT_NE(f, nullptr);
#ifdef _WIN32
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), &flags));
  EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
#else
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
#endif
  std::fclose(f);
}

TEST_F(LogSetup, UnopenableLogIsDiscarded) {
  fs::create_directories(dir / "tavrin.log");  // a folder where the file should be
  setupLog(sys::pathToUtf8(dir));
  EXPECT_FALSE(log::enabled());
  log::line("dropped");
}

#ifndef _WIN32
TEST(Fatal, LogsShowsAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(fatal("something broke"), ::testing::ExitedWithCode(1), "something broke");
}
#endif

}  // namespace
}  // namespace tv::shell
