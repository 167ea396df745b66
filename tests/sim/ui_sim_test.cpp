/*
 * Checks the simulated user interface calls: message boxes, and the opening of a URL by the shell.
 * In the UiSim tests the calls are only recorded, and the tests read the records back through
 * control. The XdgOpen fixture turns shell capture off and puts its own script on PATH, so that a
 * real process start can be observed through the file the script leaves behind.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "sim/control.h"
#include "sim/fixture.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using UiSim = SimTest;

TEST_F(UiSim, MessageBoxDefaultAnswers) {
  // With no answer set through control, the box picks the refusing button its set offers: Yes/No
  // gives No, Yes/No/Cancel gives Cancel. The icon bits in the first two rows must not change
  // that.
  struct Case {
    uint32_t flags;
    int32_t answer;
  } cases[] = {
      {sys::kMbOk | sys::kMbIconError, sys::kIdOk},
      {sys::kMbYesNo | sys::kMbIconWarning, sys::kIdNo},
      {sys::kMbOkCancel, sys::kIdCancel},
      {sys::kMbYesNoCancel, sys::kIdCancel},
      {sys::kMbAbortRetryIgnore, sys::kIdAbort},
      {sys::kMbRetryCancel, sys::kIdCancel},
  };
  for (auto& c : cases) EXPECT_EQ(sys::messageBox("text", "Tavrin VPN", c.flags), c.answer) << c.flags;
}

TEST_F(UiSim, MessageBoxIsRecordedAndWrittenToStandardError) {
  control::setMessageBoxAnswer(sys::kIdYes);
  testing::internal::CaptureStderr();
  int32_t answer = sys::messageBox("Hozir yuklab olish sahifasini ochaymi?", "Tavrin VPN", 52);
  // Capture ends here, before the expectations, so their own failure messages are not swallowed.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, sys::kIdYes);
  EXPECT_NE(err.find("Tavrin VPN: Hozir yuklab olish sahifasini ochaymi?"), std::string::npos) << err;
  auto boxes = control::messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Tavrin VPN");
  EXPECT_EQ(boxes[0].text, "Hozir yuklab olish sahifasini ochaymi?");
  EXPECT_EQ(boxes[0].flags, 52u);
  EXPECT_EQ(boxes[0].answer, sys::kIdYes);
}

TEST_F(UiSim, ShellOpenIsCaptured) {
  ASSERT_TRUE(sys::shellExecuteOpen("https://tavrin.example/help?a=1&b=$(x)"));
  auto runs = control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, "open");
  EXPECT_EQ(runs[0].file, "https://tavrin.example/help?a=1&b=$(x)");
  EXPECT_EQ(runs[0].parameters, "");
  EXPECT_EQ(runs[0].directory, "");
  EXPECT_EQ(runs[0].show, sys::kSwShowNormal);
}

TEST_F(UiSim, ShellRefusesWhatXdgOpenWouldMisread) {
  // A leading dash would make xdg-open read the text as an option, not as something to open.
  EXPECT_FALSE(sys::shellExecuteOpen("--help"));
  EXPECT_FALSE(sys::shellExecuteOpen(""));
}

// A stand-in xdg-open on PATH that writes down the arguments it was given.
class XdgOpen : public UiSim {
 protected:
  void SetUp() override {
    UiSim::SetUp();
    if (const char* p = std::getenv("PATH")) oldPath_ = p;
    bin_ = root_ + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    std::ofstream(bin_ + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                      << root_ << "/args.tmp\"\nmv \"" << root_ << "/args.tmp\" \"" << root_
                                      << "/args\"\n";
    ASSERT_EQ(chmod((bin_ + "/xdg-open").c_str(), 0700), 0);
    // With capture left on, the call would only be recorded and the script would not run.
    control::captureShell(false);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    UiSim::TearDown();
  }
  // The opened program may still be running when shellExecuteOpen returns, so this polls for up to
  // 1000 × 10 ms, about ten seconds. The script writes args.tmp and then renames it, so once args
  // exists it is complete. On timeout the returned text fails the comparison readably.
  std::string waitForArgs() {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(root_ + "/args");
      if (in) {
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(xdg-open did not run)";
  }
  std::string oldPath_, bin_;
};

TEST_F(XdgOpen, GetsTheUrlAsOneArgumentUntouched) {
  setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
  // A shell would split this at the space, & and ; and would run both substitutions. The script
  // prints one argument per line, so a split URL would show as extra lines.
  std::string url = "https://tavrin.example/a b?x=$(touch " + root_ + "/pwned)&y=`id`;z";
  ASSERT_TRUE(sys::shellExecuteOpen(url));
  EXPECT_EQ(waitForArgs(), url + "\n");
  EXPECT_FALSE(std::ifstream(root_ + "/pwned"));
}

TEST_F(XdgOpen, MissingXdgOpenIsAFailure) {
  // The folder does not exist, so the search of PATH finds no xdg-open.
  setenv("PATH", (root_ + "/nothing-here").c_str(), 1);
  auto r = sys::shellExecuteOpen("https://tavrin.example/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), 31u);  // SE_ERR_NOASSOC
}

}  // namespace
}  // namespace tv::sim
