// The start-up's stop on a process without administrator rights, against
// the simulated Windows: exit code 1, the message box, and nothing installed;
// the library search was restricted before anything else.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/startup.h"
#include "sim/base/control.h"
#include "sim/ui/ui_control.h"
#include "sys/seam.h"
#include "sys/utf8.h"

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

// The simulated box, reported on standard error with what the machine held
// when it was shown (the process ends right after it).
int32_t reportingMessageBox(void* owner, const char16_t* text, const char16_t* title, uint32_t flags) {
  int32_t answer = simMessageBox(owner, text, title, flags);
  auto boxes = sim::control::messageBoxes();
  bool installed = fs::exists(folder() / "Program Files" / "Tavrin");
  const auto& b = boxes.back();
  std::fprintf(stderr, "box %zu [%s] flags %u installed %d search %#x: %s\n", boxes.size(), b.title.c_str(),
               b.flags, installed ? 1 : 0, sim::control::defaultDllDirectories(), b.text.c_str());
  return answer;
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
        simMessageBox = reinterpret_cast<MessageBoxFn>(*sys::resolve("user32.dll", "MessageBoxW"));
        sys::replaceProc("user32.dll", "MessageBoxW", reinterpret_cast<void*>(&reportingMessageBox));
        runProgram({}, "tavrin");
        std::fprintf(stderr, "runProgram returned\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "box 1 \\[Tavrin VPN\\] flags 16 installed 0 search 0x800: "
      "Tavrin VPN administrator huquqi bilan ishga tushishi kerak\\. Faylni qayta oching");
}

}  // namespace
}  // namespace tv::shell
