// Links open as the signed-in user through the desktop shell of the
// simulated Windows, allowed to come to the front. Where that way fails the
// program starts nothing itself (it runs elevated): the address goes to the
// clipboard and into a box, and the log names the step that failed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shell/open_url.h"
#include "sim/base/com.h"
#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sim/ui/ui_control.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/shell_com.h"
#include "sys/winerror.h"
#include "tunnel/log_capture.h"

namespace tv::shell {
namespace {

using namespace sys::com;
using sim::control::DesktopShell;
using sim::control::ShellStarter;

// Gives each test an elevated process with its own window in front, and checks for the two ways a
// link can end: started by the desktop shell, or shown in a box with nothing started.
class OpenThroughDesktop : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim::control::setElevated(true);  // as the program always runs
    // Our window has the foreground, as when the user has just clicked a link.
    window_ = sim::control::registerWindow({.title = "Tavrin VPN", .rect = {0, 0, 420, 740}});
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    sim::control::unregisterWindow(window_);
    SimTest::TearDown();
  }
  // Nothing was started, let alone elevated.
  static void expectNothingStarted() {
    // Reports each start by itself, with who made it and whether it was elevated, so that a
    // failure tells more than a count would.
    for (auto& run : sim::control::shellExecutions()) {
      ADD_FAILURE() << "started " << run.file << (run.elevated ? " elevated" : "") << " by "
                    << (run.starter == ShellStarter::Process ? "the process" : "the desktop shell");
    }
  }
  // The link was shown in one box and (when `copied`) put on the clipboard,
  // which is closed again.
  void expectShown(bool copied) {
    auto boxes = sim::control::messageBoxes();
    // An ASSERT in a helper leaves only the helper; it protects the indexing below, and the
    // calling test goes on.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Tavrin VPN");
    EXPECT_EQ(boxes[0].flags, 0x40u);  // MB_OK | MB_ICONINFORMATION
    // The text is built from the same flag as the clipboard check, so the box may speak of a copy
    // only when the clipboard really holds the link.
    EXPECT_EQ(boxes[0].text, linkNotOpenedText(url_, copied));
    EXPECT_EQ(sim::control::clipboardText(), copied ? std::optional(url_) : std::nullopt);
    EXPECT_FALSE(sim::control::clipboardOpen()) << "the clipboard was left open";
    // After a successful copy the one live block belongs to the clipboard. After a failed one the
    // program still owns what it allocated and must have freed it.
    EXPECT_EQ(sim::control::liveGlobalBlocks(), copied ? 1u : 0u) << "global memory left behind";
  }
  // Built on the program's own address, because links to other hosts are not opened at all.
  const std::string url_ = std::string(TAVRIN_API_URL) + "/account?lang=uz";
  void* window_ = nullptr;
};

// Makes the simulated shell deny one interface; the rows that use it expect 0x80004002, the COM
// code for an interface that is not supported.
void refuse(const Guid& iid) { sim::control::refuseDesktopShellInterface(iid); }

TEST_F(OpenThroughDesktop, TheDesktopShellOpensTheLinkUnelevatedAndInFront) {
  // Created before the call, because the test also expects that a successful opening logs nothing.
  tunnel::testing::LogCapture log;
  openURL(url_);
  auto runs = sim::control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
  EXPECT_FALSE(runs[0].elevated);
  EXPECT_TRUE(runs[0].foreground) << "the desktop shell was not allowed to bring the browser forward";
  EXPECT_EQ(runs[0].verb, "open");
  EXPECT_EQ(runs[0].file, url_);
  EXPECT_EQ(runs[0].parameters, "");
  EXPECT_EQ(runs[0].directory, "");
  // 1 is SW_SHOWNORMAL.
  EXPECT_EQ(runs[0].show, 1);
  EXPECT_TRUE(sim::control::messageBoxes().empty());
  EXPECT_EQ(sim::control::clipboardText(), std::nullopt);
  EXPECT_EQ(log.text(), "");
}

// Only a process in the foreground may pass it on; from the background the
// link still opens.
TEST_F(OpenThroughDesktop, FromTheBackgroundTheLinkStillOpens) {
  // With its only window gone the program no longer has the foreground. The pointer is cleared so
  // that TearDown does not unregister the same window twice.
  sim::control::unregisterWindow(window_);
  window_ = nullptr;
  openURL(url_);
  auto runs = sim::control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
  EXPECT_FALSE(runs[0].foreground);
  EXPECT_TRUE(sim::control::messageBoxes().empty());
}

// The rows follow the chain of calls from ShellWindows to IShellDispatch2 and break one link each,
// so the logged step shows how far the program came. FindWindowSW without a desktop gives
// 0x00000001, S_FALSE, which COM counts as success: a check for failure codes alone would miss
// that row.
TEST_F(OpenThroughDesktop, WhereTheDesktopShellFailsTheLinkIsShownAndNothingStarts) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* failedStep;
  } cases[] = {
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
    // Undoes what the row before arranged. It resets the fixture's settings too, so capture and
    // elevation are set again right after it.
    sim::control::resetDefaults();
    sim::control::captureShell(true);
    sim::control::setElevated(true);
    sim::control::clearShellExecutions();
    // expectShown wants exactly one box, so boxes from earlier rows have to go.
    sim::control::clearMessageBoxes();
    c.arrange();
    // Counted after arrange, so that only what openURL itself allocates and fails to free makes a
    // difference.
    size_t blocks = sim::control::liveAllocations();
    tunnel::testing::LogCapture log;

    openURL(url_);

    expectNothingStarted();
    expectShown(true);
    EXPECT_NE(log.text().find("open " + url_ + ": " + c.failedStep), std::string::npos) << log.text();
    EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u) << "an interface was not released";
    EXPECT_EQ(sim::control::liveAllocations(), blocks) << "a BSTR was not freed";
    EXPECT_FALSE(sim::comInitialized()) << "COM was left initialised on the calling thread";
  }
}

// Explorer is reached but cannot open the link (no program is registered
// for it): its ShellExecute's failure shows the link as any other.
TEST_F(OpenThroughDesktop, ALinkTheDesktopShellCannotOpenIsShown) {
  sim::control::captureShell(true);
  // A refused start is still recorded, which is how the test can tell that Explorer was asked.
  // There must be no second entry from the process trying on its own.
  sim::control::refuseShellStarts(true);
  tunnel::testing::LogCapture log;

  openURL(url_);

  auto runs = sim::control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u) << "Explorer was not asked";
  EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
  expectShown(true);
  // 0x80070483 is Win32 error 1155 (0x483) as an HRESULT: no application is associated with the
  // link.
  EXPECT_NE(log.text().find("open " + url_ + ": desktop shell: ShellExecute: HRESULT 0x80070483"), std::string::npos)
      << log.text();
  EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u) << "an interface was not released";
}

// Where the system refuses what the way needs (COM on the thread, memory
// for a text), the link is shown likewise.
HResult noComOnThisThread(void*, uint32_t) { return kEOutOfMemory; }
// SysAllocString reports a lack of memory only by returning null, so the program has to supply the
// code 0x8007000e itself.
Bstr noMemoryForText(const char16_t*) { return nullptr; }

TEST_F(OpenThroughDesktop, WhatTheSystemRefusesShowsTheLink) {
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
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::control::clearShellExecutions();
    sim::control::clearMessageBoxes();
    // The system's own entry is fetched before it is replaced; without it there would be nothing
    // to put back.
    sys::ProcAddr system = *sys::resolve(c.library, c.proc);
    tunnel::testing::LogCapture log;
    sys::replaceProc(c.library, c.proc, c.refusal);
    openURL(url_);
    // Restored before the checks, and with no ASSERT in between, since leaving early would keep
    // the refusal in place for later rows and tests.
    sys::replaceProc(c.library, c.proc, system);

    expectNothingStarted();
    expectShown(true);
    EXPECT_NE(log.text().find("open " + url_ + ": " + c.failedStep), std::string::npos) << log.text();
    EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u) << "an interface was not released";
    EXPECT_FALSE(sim::comInitialized()) << "COM was left initialised on the calling thread";
  }
}

// A clipboard that cannot take the link: the box says nothing of it, the
// log names the step, and nothing is left open or allocated.
void* discardedBlock(void*) {
  sys::lastError().set(157);  // ERROR_DISCARDED
  return nullptr;
}
// When SetClipboardData fails, the memory block stays with the caller. That makes this the row
// where a forgotten free shows up as a live block in expectShown.
void* refusedData(uint32_t, void*) {
  sys::lastError().set(ERROR_NOT_ENOUGH_MEMORY);
  return nullptr;
}

TEST_F(OpenThroughDesktop, AClipboardThatCannotTakeTheLinkLeavesTheBoxToShowIt) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // A null library means that the row replaces no function and relies on arrange alone; the rows
    // that do replace one have an empty arrange.
    const char* library = nullptr;
    const char* proc = nullptr;
    sys::ProcAddr refusal = nullptr;
    const char* failedStep;
  } cases[] = {
      {"another program holds it open", [] { sim::control::holdClipboard(true); }, nullptr, nullptr, nullptr,
       "clipboard: OpenClipboard: Access is denied."},
      {"no memory", [] { sim::control::failGlobalAllocs(1); }, nullptr, nullptr, nullptr,
       "clipboard: GlobalAlloc: Not enough memory resources"},
      {"the block cannot be locked", [] {}, "kernel32.dll", "GlobalLock",
       reinterpret_cast<sys::ProcAddr>(&discardedBlock), "clipboard: GlobalLock: "},
      {"the data is refused", [] {}, "user32.dll", "SetClipboardData", reinterpret_cast<sys::ProcAddr>(&refusedData),
       "clipboard: SetClipboardData: Not enough memory resources"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Also lets go of the clipboard that the first row holds, which would otherwise stop the later
    // rows at OpenClipboard.
    sim::control::resetDefaults();
    sim::control::captureShell(true);
    sim::control::clearShellExecutions();
    sim::control::clearMessageBoxes();
    // The clipboard is used only after the desktop shell has failed, so each row first makes it
    // fail.
    sim::control::setDesktopShell(DesktopShell::NotRegistered);
    c.arrange();
    sys::ProcAddr system = c.library ? *sys::resolve(c.library, c.proc) : nullptr;
    if (c.library) sys::replaceProc(c.library, c.proc, c.refusal);
    tunnel::testing::LogCapture log;
    openURL(url_);
    if (c.library) sys::replaceProc(c.library, c.proc, system);

    expectNothingStarted();
    expectShown(false);
    // The expected text is only the beginning of the message, and for GlobalLock just the step, so
    // the system's wording is left open there.
    EXPECT_NE(log.text().find("open " + url_ + ": " + c.failedStep), std::string::npos) << log.text();
  }
}

using CoInitializeExFn = HResult (*)(void*, uint32_t);
using CoUninitializeFn = void (*)();

// The page's calls come on the window thread, whose apartment is already
// single-threaded; other threads may have none or the multithreaded one.
// Each keeps what it had.
TEST_F(OpenThroughDesktop, KeepsTheCallingThreadsApartment) {
  // Fetched through the seam, so that the test and the program count initialisations in the same
  // simulated COM.
  auto coInitializeEx = reinterpret_cast<CoInitializeExFn>(*sys::resolve("ole32.dll", "CoInitializeEx"));
  auto coUninitialize = reinterpret_cast<CoUninitializeFn>(*sys::resolve("ole32.dll", "CoUninitialize"));
  struct Case {
    const char* name;
    bool initialise;
    // Read only when initialise is set; 0 then asks for the multithreaded apartment.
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
      // S_OK also proves that the thread started clean: a second initialisation of the same kind
      // would return S_FALSE.
      ASSERT_EQ(coInitializeEx(nullptr, c.coinit), kSOk);
    }
    openURL(url_);
    auto runs = sim::control::shellExecutions();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
    // openURL must balance exactly what it began. One CoUninitialize too many would end the
    // caller's apartment, and one too few would leave COM on in the first row.
    EXPECT_EQ(sim::comInitialized(), c.initialise);
    if (c.initialise) coUninitialize();
    // The test's single CoUninitialize must be enough; a count left behind by openURL would keep
    // COM initialised here.
    EXPECT_FALSE(sim::comInitialized());
  }
}

TEST_F(OpenThroughDesktop, ADisallowedLinkOpensNothing) {
  // With the desktop shell failing, a link that was wrongly accepted would show up as a box and on
  // the clipboard, so the checks below would catch it.
  sim::control::setDesktopShell(DesktopShell::NotRegistered);
  // This address begins with the allowed one but names another host, so comparing prefixes would
  // let it through.
  openURL(std::string(TAVRIN_API_URL) + ".evil.com/");
  openURL("https://example.org/");
  EXPECT_TRUE(sim::control::shellExecutions().empty());
  EXPECT_TRUE(sim::control::messageBoxes().empty());
  EXPECT_EQ(sim::control::clipboardText(), std::nullopt);
  EXPECT_EQ(sim::control::liveDesktopShellObjects(), 0u);
}

TEST_F(OpenThroughDesktop, TheLinkIsOpenedWholeThroughTheDesktopShell) {
  // The non-ASCII bytes, the ampersand and the space must all arrive unchanged: the link is handed
  // over as one text, not split or cut as a command line might be.
  std::string url = std::string(TAVRIN_API_URL) + "/yordam?q=\xd0\xbf\xd0\xbe\xd0\xbc&a=1 2";
  openLink(url);
  auto runs = sim::control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].starter, ShellStarter::DesktopShell);
  EXPECT_EQ(runs[0].file, url);
}

}  // namespace
}  // namespace tv::shell
