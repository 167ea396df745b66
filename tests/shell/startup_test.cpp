// The start-up's stops, against the simulated Windows: exit code 1, the
// message box, and nothing installed. The library search is restricted
// before anything else; where that cannot be done, nothing else is.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/startup.h"
#include "sim/base/control.h"
#include "sim/ui/ui_control.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/lasterror.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

// The same folder in the test and in the child process that runs the
// start-up; the test removes it.
fs::path folder() {
  return fs::temp_directory_path() /
         ("tv-startup-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
}

using MessageBoxFn = int32_t (*)(void*, const char16_t*, const char16_t*, uint32_t);
MessageBoxFn simMessageBox = nullptr;

// Files anywhere below the test's folder: what the program has written.
size_t filesWritten() {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(folder(), ec))
    if (e.is_regular_file()) ++n;
  return n;
}

// The simulated box, reported on standard error with what the machine held
// when it was shown (the process ends right after it).
int32_t reportingMessageBox(void* owner, const char16_t* text, const char16_t* title, uint32_t flags) {
  int32_t answer = simMessageBox(owner, text, title, flags);
  auto boxes = sim::control::messageBoxes();
  bool installed = fs::exists(folder() / "Program Files" / "Tavrin");
  const auto& b = boxes.back();
  std::fprintf(stderr, "box %zu [%s] flags %u installed %d files %zu search %#x: %s\n", boxes.size(),
               b.title.c_str(), b.flags, installed ? 1 : 0, filesWritten(), sim::control::defaultDllDirectories(),
               b.text.c_str());
  return answer;
}

// Runs the start-up in the death test's child with the box reporting; a
// start-up that returns says so.
void runToTheBox() {
  simMessageBox = reinterpret_cast<MessageBoxFn>(*sys::resolve("user32.dll", "MessageBoxW"));
  sys::replaceProc("user32.dll", "MessageBoxW", reinterpret_cast<void*>(&reportingMessageBox));
  runProgram({}, "tavrin");
  std::fprintf(stderr, "runProgram returned\n");
  std::exit(0);
}

// SetDefaultDllDirectories as Windows refuses flags it does not know.
int32_t refusingSetDefaultDllDirectories(uint32_t) {
  sys::lastError().set(ERROR_INVALID_PARAMETER);
  return 0;
}

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fs::create_directories(folder());
    sim::control::setRoot(folder().string());
    sim::control::resetDefaults();
  }
  void TearDown() override {
    sim::control::resetDefaults();
    sim::control::clearMessageBoxes();
    sim::control::setRoot(std::nullopt);
    std::error_code ec;
    fs::remove_all(folder(), ec);
  }
};

TEST_F(Startup, WithoutAdministratorRightsItSaysSoAndEndsWithOne) {
  EXPECT_EXIT(
      {
        sim::control::setElevated(false);
        runToTheBox();
      },
      ::testing::ExitedWithCode(1),
      "box 1 \\[Tavrin VPN\\] flags 16 installed 0 files [0-9]+ search 0x800: "
      "Tavrin VPN administrator huquqi bilan ishga tushishi kerak\\. Faylni qayta oching");
}

// The elevation query can fail as Windows documents (the token cannot be
// opened, or it will not answer); a failed query counts as not elevated, even
// where the process is in fact elevated.
int32_t refusingOpenProcessToken(void*, uint32_t, void**) {
  sys::lastError().set(ERROR_ACCESS_DENIED);
  return 0;
}
int32_t refusingGetTokenInformation(void*, uint32_t, void*, uint32_t, uint32_t*) {
  sys::lastError().set(ERROR_INVALID_HANDLE);
  return 0;
}

TEST_F(Startup, AnElevationQueryThatFailsCountsAsNotElevated) {
  struct Case {
    const char* proc;
    void* stand_in;
  };
  const Case cases[] = {
      {"OpenProcessToken", reinterpret_cast<void*>(&refusingOpenProcessToken)},
      {"GetTokenInformation", reinterpret_cast<void*>(&refusingGetTokenInformation)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    EXPECT_EXIT(
        {
          sim::control::setElevated(true);
          sys::replaceProc("advapi32.dll", c.proc, c.stand_in);
          runToTheBox();
        },
        ::testing::ExitedWithCode(1),
        "box 1 \\[Tavrin VPN\\] flags 16 installed 0 files [0-9]+ search 0x800: "
        "Tavrin VPN administrator huquqi bilan ishga tushishi kerak\\.");
  }
}

// A mutex of that name made by another user of the session, with a
// security that refuses us, makes CreateMutexW fail with
// ERROR_ACCESS_DENIED: that is not "already running", so nothing is brought
// forward and the start-up goes on to its next step.
void* refusingCreateMutex(void*, int32_t, const char16_t*) {
  sys::lastError().set(ERROR_ACCESS_DENIED);
  return nullptr;
}

TEST_F(Startup, AMutexThatCannotBeCreatedIsPassedOver) {
  EXPECT_EXIT(
      {
        sim::control::setElevated(false);
        sys::replaceProc("kernel32.dll", "CreateMutexW", reinterpret_cast<void*>(&refusingCreateMutex));
        runToTheBox();
      },
      ::testing::ExitedWithCode(1),
      "box 1 \\[Tavrin VPN\\] flags 16 installed 0 files [0-9]+ search 0x800: "
      "Tavrin VPN administrator huquqi bilan ishga tushishi kerak\\.");
}

// A search that cannot be restricted (the export missing, as on a Windows 7
// without KB2533623, or the call refused) stops the start-up with the box
// before it has written, installed or loaded anything.
TEST_F(Startup, AnUnrestrictedLibrarySearchStopsBeforeAnythingElse) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* reason;
  };
  const Case cases[] = {
      {"missing export", [] { sys::hideProc("kernel32.dll", "SetDefaultDllDirectories"); },
       "The specified procedure could not be found\\."},
      {"refused", [] {
         sys::replaceProc("kernel32.dll", "SetDefaultDllDirectories",
                          reinterpret_cast<void*>(&refusingSetDefaultDllDirectories));
       },
       "The parameter is incorrect\\."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          c.arrange();
          runToTheBox();
        },
        ::testing::ExitedWithCode(1),
        std::string("box 1 \\[Tavrin VPN\\] flags 16 installed 0 files 0 search 0: SetDefaultDllDirectories: ") +
            c.reason);
  }
}

}  // namespace
}  // namespace tv::shell
