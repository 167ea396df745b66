#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "sim/ui/ui_control.h"
#include "sim/fixture.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using UiSim = SimTest;

// The simulated ShellExecuteW, which the desktop shell's model starts files
// with. The program itself never calls it: from an elevated process it would
// start the handler elevated. A result above 32 is success, others become an
// error carrying the result.
Status shellExecuteOpen(std::string_view file) {
  static sys::Proc<void*(void*, const char16_t*, const char16_t*, const char16_t*, const char16_t*, int32_t)>
      shellExecuteW("shell32.dll", "ShellExecuteW");
  if (file.empty() || file.find('\0') != std::string_view::npos) return failSystem(ERROR_INVALID_PARAMETER);
  auto f = utf8::toUtf16(file);
  auto r = reinterpret_cast<intptr_t>(shellExecuteW(nullptr, u"open", f.c_str(), nullptr, nullptr, sys::kSwShowNormal));
  if (r > 32) return {};
  return failSystem(r == 0 ? ERROR_NOT_ENOUGH_MEMORY : static_cast<uint32_t>(r));
}

TEST_F(UiSim, MessageBoxDefaultAnswers) {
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
  // All rows share this line, so the flags are printed to tell which row failed.
  for (auto& c : cases) EXPECT_EQ(sys::messageBox("text", "Tavrin VPN", c.flags), c.answer) << c.flags;
}

TEST_F(UiSim, MessageBoxIsRecordedAndWrittenToStandardError) {
  control::setMessageBoxAnswer(sys::kIdYes);
  // Captures around the one call only; fetching the text ends the capture, so later failures print
  // as usual.
  testing::internal::CaptureStderr();
  int32_t answer = sys::messageBox("Hozir yuklab olish sahifasini ochaymi?", "Tavrin VPN", 52);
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
  ASSERT_TRUE(shellExecuteOpen("https://tavrin.example/help?a=1&b=$(x)"));
  auto runs = control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, "open");
  EXPECT_EQ(runs[0].file, "https://tavrin.example/help?a=1&b=$(x)");
  EXPECT_EQ(runs[0].parameters, "");
  EXPECT_EQ(runs[0].directory, "");
  EXPECT_EQ(runs[0].show, sys::kSwShowNormal);
}

TEST_F(UiSim, ShellRefusesWhatXdgOpenWouldMisread) {
  EXPECT_FALSE(shellExecuteOpen("--help"));
  EXPECT_FALSE(shellExecuteOpen(""));
}

// A stand-in xdg-open on PATH that writes the arguments it was given into a
// pipe the test holds open, so the test waits for the text itself and the
// stand-in never blocks, whatever the test does.
class XdgOpen : public UiSim {
 protected:
  void SetUp() override {
    UiSim::SetUp();
    // Saved before any assertion can end SetUp early, as TearDown runs even then and puts this
    // value back.
    if (const char* p = std::getenv("PATH")) oldPath_ = p;
    bin_ = root_ + "/bin";
    ASSERT_EQ(mkdir(bin_.c_str(), 0700), 0);
    const std::string fifo = root_ + "/args";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Without O_NONBLOCK this open would hang until a writer came, and the writer is only started
    // later by the test body.
    args_ = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(args_, 0);
    // One line per argument, so a URL split at its space would show as two lines. The temporary
    // stream closes the script at the end of this statement, before it can be run.
    std::ofstream(bin_ + "/xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                      << fifo << "\"\n";
    ASSERT_EQ(chmod((bin_ + "/xdg-open").c_str(), 0700), 0);
    control::captureShell(false);
  }
  void TearDown() override {
    if (args_ >= 0) close(args_);
    setenv("PATH", oldPath_.c_str(), 1);
    UiSim::TearDown();
  }
  // What the stand-in wrote, once it has closed the pipe. Until a writer
  // comes the pipe reports nothing, then data and at last the hang-up.
  std::string waitForArgs() {
    std::string out;
    // One deadline covers the whole wait: each poll gets only the time that is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{args_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return "(xdg-open did not run)";
      char buf[512];
      // A read before any writer came would return 0 as well and pass for the end, so it must
      // follow the poll.
      ssize_t n = read(args_, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      else if (n == 0) return out;  // the writer closed its end
      else if (errno != EAGAIN && errno != EINTR) return "(read failed)";
    }
  }
  std::string oldPath_, bin_;
  int args_ = -1;
};

TEST_F(XdgOpen, GetsTheUrlAsOneArgumentUntouched) {
  setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
  std::string url = "https://tavrin.example/a b?x=$(touch " + root_ + "/pwned)&y=`id`;z";
  ASSERT_TRUE(shellExecuteOpen(url));
  EXPECT_EQ(waitForArgs(), url + "\n");
  EXPECT_FALSE(std::ifstream(root_ + "/pwned"));
}

TEST_F(XdgOpen, MissingXdgOpenIsAFailure) {
  setenv("PATH", (root_ + "/nothing-here").c_str(), 1);
  auto r = shellExecuteOpen("https://tavrin.example/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), 31u);  // SE_ERR_NOASSOC
}

}  // namespace
}  // namespace tv::sim
