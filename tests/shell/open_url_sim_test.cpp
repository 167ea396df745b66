// Links open as the signed-in user through the desktop shell of the
// simulated Windows, and only a failure of that way takes the process's own
// ShellExecuteW, with a log line naming the step.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shell/open_url.h"
#include "sim/base/com.h"
#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sim/ui/ui_control.h"
#include "sys/seam.h"
#include "sys/shell_com.h"
#include "tunnel/log_capture.h"

namespace tv::shell {
namespace {

using namespace sys::com;
using sim::control::DesktopShell;
using sim::control::ShellStarter;

// Runs each test as an elevated process, so that a link started by the desktop shell, which is not
// elevated, can be told from one started by the process itself.
class OpenThroughDesktop : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim::control::setElevated(true);  // as the program always runs
  }
  // Lies under the service's own address, so openURL accepts it; the tests also look for it in the
  // log line.
  const std::string url_ = std::string(TAVRIN_API_URL) + "/account?lang=uz";
};

// In the rows below a refused interface shows up as 0x80004002, which is E_NOINTERFACE.
void refuse(const Guid& iid) { sim::control::refuseDesktopShellInterface(iid); }

// Each row after the first breaks one step of the way through the desktop shell, and its text
// names that step and the HRESULT to be logged. The row without a desktop window expects
// 0x00000001, S_FALSE: a success code by its sign, which must still count as a failure here.
TEST_F(OpenThroughDesktop, EachWayOpensTheLinkOnceAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* failedStep;  // nullptr: opened by the desktop shell
  } cases[] = {
      {"desktop shell", [] {}, nullptr},
      {"another program is the shell", [] { sim::control::setDesktopShell(DesktopShell::NotRegistered); },
       "desktop shell: CoCreateInstance(ShellWindows): HRESULT 0x80040154"},
      {"Explorer cannot start", [] { sim::control::setDesktopShell(DesktopShell::NotRunning); },
       "desktop shell: CoCreateInstance(ShellWindows): HRESULT 0x80080005"},
      {"no desktop window", [] { sim::control::setDesktopShell(DesktopShell::WithoutDesktop); },
       "desktop shell: FindWindowSW(desktop): HRESULT 0x00000001"},
      {"no IShellWindows", [] { refuse(kIidShellWindows); },
       "desktop shell: CoCreateInstance(ShellWindows): HRESULT 0x80004002"},
      {"no IServiceProvider", [] { refuse(kIidServiceProvider); },
       "desktop shell: QueryInterface(IServiceProvider): HRESULT 0x80004002"},
      {"no IShellBrowser", [] { refuse(kIidShellBrowser); },
       "desktop shell: QueryService(SID_STopLevelBrowser): HRESULT 0x80004002"},
      {"no IShellView", [] { refuse(kIidShellView); }, "desktop shell: QueryActiveShellView: HRESULT 0x80004002"},
      {"no IShellFolderViewDual", [] { refuse(kIidShellFolderViewDual); },
       "desktop shell: QueryInterface(IShellFolderViewDual): HRESULT 0x80004002"},
      {"no IShellDispatch2", [] { refuse(kIidShellDispatch2); },
       "desktop shell: QueryInterface(IShellDispatch2): HRESULT 0x80004002"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows change state that the whole simulation shares, so each starts from the defaults.
    // Capture and elevation are set after the reset, not left to SetUp.
    sim::control::resetDefaults();
    sim::control::captureShell(true);
    sim::control::setElevated(true);
    sim::control::clearShellExecutions();
    c.arrange();
    // Counted after the row is arranged, so what arranging allocates is not put down to openURL.
    size_t blocks = sim::control::liveAllocations();
    // A new capture for each row, so that text from an earlier row cannot satisfy this one.
    tunnel::testing::LogCapture log;

    openURL(url_);

    auto runs = sim::control::shellExecutions();
    // None would mean a lost link, and two would mean that both ways opened it. ASSERT, because
    // runs[0] is read next.
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].verb, "open");
    EXPECT_EQ(runs[0].file, url_);
    EXPECT_EQ(runs[0].parameters, "");
    EXPECT_EQ(runs[0].directory, "");
    EXPECT_EQ(runs[0].show, 1);
    if (!c.failedStep) {
      EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
      // The link starts without elevation although the process is elevated, and a success leaves
      // the log empty.
      EXPECT_FALSE(runs[0].elevated);
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_EQ(runs[0].starter, ShellStarter::Process);  // the fallback, elevated as the process is
      EXPECT_TRUE(runs[0].elevated);
      EXPECT_NE(log.text().find("open " + url_ + ": " + c.failedStep), std::string::npos) << log.text();
    }
    // Checked for success and failure alike: a step that fails midway must still release the
    // interfaces obtained before it.
    EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u) << "an interface was not released";
    EXPECT_EQ(sim::control::liveAllocations(), blocks) << "a BSTR was not freed";
    EXPECT_FALSE(sim::comInitialized()) << "COM was left initialised on the calling thread";
  }
}

// Where the system refuses what the way needs (COM on the thread, memory
// for a text), the process's own ShellExecuteW opens the link.
HResult noComOnThisThread(void*, uint32_t) { return kEOutOfMemory; }
// SysAllocString returns a pointer and no HRESULT, so the 0x8007000e (E_OUTOFMEMORY) expected for
// this row has to come from the caller's check for null.
Bstr noMemoryForText(const char16_t*) { return nullptr; }

// Here system procedures are replaced in the seam, since these refusals come from ole32 and
// oleaut32 and not from the desktop shell's objects.
TEST_F(OpenThroughDesktop, WhatTheSystemRefusesTakesTheFallback) {
  struct Case {
    const char* name;
    const char* library;
    const char* proc;
    sys::ProcAddr refusal;
    const char* failedStep;
  } cases[] = {
      {"no COM on the thread", "ole32.dll", "CoInitializeEx", reinterpret_cast<sys::ProcAddr>(&noComOnThisThread),
       "desktop shell: CoInitializeEx: HRESULT 0x8007000e"},
      {"no memory for a text", "oleaut32.dll", "SysAllocString", reinterpret_cast<sys::ProcAddr>(&noMemoryForText),
       "desktop shell: SysAllocString: HRESULT 0x8007000e"},
  };
  sim::control::captureShell(true);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::control::clearShellExecutions();
    // Fetched before the swap, as resolving the name afterwards would give the refusal itself.
    sys::ProcAddr system = *sys::resolve(c.library, c.proc);
    tunnel::testing::LogCapture log;
    sys::replaceProc(c.library, c.proc, c.refusal);
    openURL(url_);
    // Put back before the first ASSERT, which could otherwise leave the test with the refusal
    // still installed for later ones.
    sys::replaceProc(c.library, c.proc, system);

    auto runs = sim::control::shellExecutions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].file, url_);
    EXPECT_EQ(runs[0].starter, ShellStarter::Process);
    EXPECT_NE(log.text().find("open " + url_ + ": " + c.failedStep), std::string::npos) << log.text();
    EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u) << "an interface was not released";
    EXPECT_FALSE(sim::comInitialized()) << "COM was left initialised on the calling thread";
  }
}

using CoInitializeExFn = HResult (*)(void*, uint32_t);
using CoUninitializeFn = void (*)();

// The page's calls come on the window thread, whose apartment is already
// single-threaded; other threads may have none or the multithreaded one.
// Each keeps what it had.
TEST_F(OpenThroughDesktop, KeepsTheCallingThreadsApartment) {
  // Resolved through the seam, so the test initialises the same COM that sim::comInitialized
  // reports on.
  auto coInitializeEx = reinterpret_cast<CoInitializeExFn>(*sys::resolve("ole32.dll", "CoInitializeEx"));
  auto coUninitialize = reinterpret_cast<CoUninitializeFn>(*sys::resolve("ole32.dll", "CoUninitialize"));
  struct Case {
    const char* name;
    bool initialise;
    // 0 is the multithreaded apartment; in the first row it is not used.
    uint32_t coinit;
  } cases[] = {
      {"none", false, 0},
      {"single-threaded", true, kCoinitApartmentThreaded},
      {"multithreaded", true, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::control::clearShellExecutions();
    if (c.initialise) {
      // S_OK and not S_FALSE: the thread must have no apartment left over from the row before.
      ASSERT_EQ(coInitializeEx(nullptr, c.coinit), kSOk);
    }
    openURL(url_);
    auto runs = sim::control::shellExecutions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
    // openURL has to undo its own initialisation and no more: the first row ends without COM, the
    // other two still have theirs.
    EXPECT_EQ(sim::comInitialized(), c.initialise);
    // COM counts initialisations per thread, so a single CoUninitialize must be enough. One left
    // behind by openURL would keep the thread initialised and fail the next check.
    if (c.initialise) coUninitialize();
    EXPECT_FALSE(sim::comInitialized());
  }
}

// The first link starts with the service's address but goes on with the host name, so a bare
// comparison of the beginning would accept it. An empty list means that neither the desktop shell
// nor the fallback was used.
TEST_F(OpenThroughDesktop, ADisallowedLinkOpensNothing) {
  openURL(std::string(TAVRIN_API_URL) + ".evil.com/");
  openURL("https://example.org/");
  EXPECT_TRUE(sim::control::shellExecutions().empty());
  EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u);
}

TEST_F(OpenThroughDesktop, TheLinkIsOpenedWholeThroughTheDesktopShell) {
  // Cyrillic letters in UTF-8, an ampersand and a space: the link must arrive byte for byte,
  // neither cut, escaped nor re-encoded.
  std::string url = std::string(TAVRIN_API_URL) + "/yordam?q=\xd0\xbf\xd0\xbe\xd0\xbc&a=1 2";
  openLink(url);
  auto runs = sim::control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
  EXPECT_EQ(runs[0].file, url);
}

}  // namespace
}  // namespace tv::shell
