// The simulated COM and desktop shell: apartments, creation, reference
// counts, interfaces, and the arguments each call checks.
#include <gtest/gtest.h>

#include <string>

#include "sim/base/com.h"
#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sim/ui/ui_control.h"
#include "sys/seam.h"
#include "sys/shell_com.h"

namespace tv::sim {
namespace {

using namespace sys::com;
using control::DesktopShell;

const sys::Proc<HResult(void*, uint32_t)> coInitializeEx("ole32.dll", "CoInitializeEx");
const sys::Proc<void()> coUninitialize("ole32.dll", "CoUninitialize");
const sys::Proc<HResult(const Guid*, void*, uint32_t, const Guid*, void**)> coCreateInstance("ole32.dll",
                                                                                            "CoCreateInstance");
const sys::Proc<Bstr(const char16_t*)> sysAllocString("oleaut32.dll", "SysAllocString");
const sys::Proc<void(Bstr)> sysFreeString("oleaut32.dll", "SysFreeString");
const sys::Proc<uint32_t(Bstr)> sysStringLen("oleaut32.dll", "SysStringLen");
const sys::Proc<void*(void*, const char16_t*, const char16_t*, const char16_t*, const char16_t*, int32_t)>
    shellExecuteW("shell32.dll", "ShellExecuteW");

template <class I>
uint32_t release(I* i) {
  // Returns the references left after this one is given up. At 0 the object is gone and the
  // pointer must not be used again.
  return i->vtbl->Release(i);
}

Variant i4(int32_t v) {
  Variant r{};
  r.vt = kVtI4;
  r.lVal = v;
  return r;
}
Variant text(Bstr s) {
  // The variant only borrows the string: the caller still owns it, must keep it alive while the
  // variant is in use, and frees it once.
  Variant r{};
  r.vt = kVtBstr;
  r.bstrVal = s;
  return r;
}

// A test with COM initialised on its thread, as a single-threaded apartment.
class DesktopShellSim : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // kSOk, not kSFalse, means that this is the first initialisation on the thread. A test that
    // left COM initialised would make the next one fail here.
    ASSERT_EQ(coInitializeEx(nullptr, kCoinitApartmentThreaded), kSOk);
  }
  void TearDown() override {
    coUninitialize();
    // A reference that a test forgot to release shows up here as a live object, so a test must
    // give back what create, findDesktop and application return.
    EXPECT_EQ(control::liveDesktopShellObjects(), 0u);
    SimTest::TearDown();
  }
  // The caller owns the one reference returned. A failed creation is reported but does not stop
  // the test, so callers that go on to use the pointer assert first that it is not null.
  ShellWindows* create() {
    ShellWindows* w = nullptr;
    EXPECT_EQ(coCreateInstance(&kClsidShellWindows, nullptr, kClsctxLocalServer, &kIidShellWindows,
                               reinterpret_cast<void**>(&w)),
              kSOk);
    return w;
  }
  // The desktop window's automation object, as the program finds it.
  Dispatch* findDesktop() {
    ShellWindows* w = create();
    Variant loc = i4(kCsidlDesktop), root{};
    int32_t hwnd = 0;
    Dispatch* desktop = nullptr;
    EXPECT_EQ(w->vtbl->FindWindowSW(w, &loc, &root, kSwcDesktop, &hwnd, kSwfoNeedDispatch, &desktop), kSOk);
    // The desktop object holds its own count, so it outlives the window list it was found through.
    release(w);
    return desktop;
  }
  // The shell's application object, walked to as the program does.
  ShellDispatch2* application() {
    // Each step gets the next interface from the one before and then releases that one, from the
    // desktop through its service provider, browser, active view and folder view to the
    // application object. Only the last reference is left for the caller, which is why a test can
    // expect its own release to return 0.
    Dispatch* desktop = findDesktop();
    ServiceProvider* sp = nullptr;
    EXPECT_EQ(desktop->vtbl->QueryInterface(desktop, &kIidServiceProvider, reinterpret_cast<void**>(&sp)), kSOk);
    release(desktop);
    ShellBrowser* browser = nullptr;
    EXPECT_EQ(sp->vtbl->QueryService(sp, &kSidSTopLevelBrowser, &kIidShellBrowser, reinterpret_cast<void**>(&browser)),
              kSOk);
    release(sp);
    ShellView* view = nullptr;
    EXPECT_EQ(browser->vtbl->QueryActiveShellView(browser, &view), kSOk);
    release(browser);
    ShellFolderViewDual* folder = nullptr;
    EXPECT_EQ(view->vtbl->GetItemObject(view, kSvgioBackground, &kIidShellFolderViewDual,
                                        reinterpret_cast<void**>(&folder)),
              kSOk);
    release(view);
    Dispatch* app = nullptr;
    EXPECT_EQ(folder->vtbl->get_Application(folder, &app), kSOk);
    release(folder);
    ShellDispatch2* shell = nullptr;
    EXPECT_EQ(app->vtbl->QueryInterface(app, &kIidShellDispatch2, reinterpret_cast<void**>(&shell)), kSOk);
    release(app);
    return shell;
  }
};

// A plain TEST, without the fixture, because the fixture would already have initialised COM on
// this thread.
TEST(ComSim, ApartmentsCountAndRefuseTheOtherKind) {
  EXPECT_FALSE(comInitialized());
  // The first argument is reserved and must be null. A refused call must not count, which
  // comInitialized shows after these two.
  EXPECT_EQ(coInitializeEx(reinterpret_cast<void*>(1), kCoinitApartmentThreaded), kEInvalidArg);
  EXPECT_EQ(coInitializeEx(nullptr, 0x100), kEInvalidArg);
  EXPECT_FALSE(comInitialized());
  EXPECT_EQ(coInitializeEx(nullptr, kCoinitApartmentThreaded), kSOk);
  // The extra flag does not change the kind of apartment, so this call counts as a second
  // initialisation: kSFalse means success on a thread that already has COM. Two calls to
  // CoUninitialize are then needed, and the refused call below adds none.
  EXPECT_EQ(coInitializeEx(nullptr, kCoinitApartmentThreaded | kCoinitDisableOle1Dde), kSFalse);
  EXPECT_EQ(coInitializeEx(nullptr, 0), kRpcEChangedMode);  // not counted
  coUninitialize();
  EXPECT_TRUE(comInitialized());
  coUninitialize();
  EXPECT_FALSE(comInitialized());
  coUninitialize();  // one too many does nothing
  // The other kind of apartment is accepted once the count is back at 0. The kSOk also shows that
  // the surplus call did not push the count below 0.
  EXPECT_EQ(coInitializeEx(nullptr, 0), kSOk);
  coUninitialize();
}

TEST(ComSim, CreatingNeedsCOMOnTheThread) {
  // Starts as a non-null value, so that the null check below proves the failing call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(coCreateInstance(&kClsidShellWindows, nullptr, kClsctxLocalServer, &kIidShellWindows, &out),
            kCoENotInitialized);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(control::liveDesktopShellObjects(), 0u);
}

TEST(ComSim, BstrsKeepTheirLengthAndAreFreedOnce) {
  // Only the difference from this count is checked, since other allocations may be alive already.
  size_t before = control::liveAllocations();
  Bstr s = sysAllocString(u"open");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sysStringLen(s), 4u);
  EXPECT_EQ(bstrText(s), std::u16string(u"open"));
  // A plain literal has the same characters but was never allocated as a BSTR, so it must be told
  // from a real one by more than its text.
  EXPECT_EQ(bstrText(const_cast<char16_t*>(u"open")), std::nullopt) << "not made by SysAllocString";
  EXPECT_EQ(sysAllocString(nullptr), nullptr);
  // One more than before: the null string above allocated nothing.
  EXPECT_EQ(control::liveAllocations(), before + 1);
  sysFreeString(s);
  sysFreeString(nullptr);
  EXPECT_EQ(bstrText(s), std::nullopt) << "freed";
  EXPECT_EQ(control::liveAllocations(), before);
}

TEST_F(DesktopShellSim, CreationFailsAsWindowsDoesWithoutTheShell) {
  struct Case {
    const char* name;
    DesktopShell shell;
    // The last case passes an interface's id here, a well-formed id that names no class.
    const Guid* clsid;
    uint32_t clsctx;
    bool outer;
    HResult want;
  } cases[] = {
      {"running", DesktopShell::Running, &kClsidShellWindows, kClsctxLocalServer, false, kSOk},
      {"no desktop window", DesktopShell::WithoutDesktop, &kClsidShellWindows, kClsctxLocalServer, false, kSOk},
      {"server fails", DesktopShell::NotRunning, &kClsidShellWindows, kClsctxLocalServer, false, kCoEServerExecFailure},
      {"another shell", DesktopShell::NotRegistered, &kClsidShellWindows, kClsctxLocalServer, false,
       kRegdbEClassNotReg},
      {"in-process only", DesktopShell::Running, &kClsidShellWindows, kClsctxInprocServer, false, kRegdbEClassNotReg},
      {"aggregated", DesktopShell::Running, &kClsidShellWindows, kClsctxLocalServer, true, kClassENoAggregation},
      {"another class", DesktopShell::Running, &kIidShellWindows, kClsctxLocalServer, false, kRegdbEClassNotReg},
  };
  // Only the address is used: a non-null outer object is what asks for aggregation.
  int outer = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for each case, so that no case depends on the state the one before it left.
    control::setDesktopShell(c.shell);
    ShellWindows* w = nullptr;
    EXPECT_EQ(coCreateInstance(c.clsid, c.outer ? &outer : nullptr, c.clsctx, &kIidShellWindows,
                               reinterpret_cast<void**>(&w)),
              c.want);
    // The pointer must be set exactly when the call succeeds, so a failure that leaves something
    // in it is caught too.
    EXPECT_EQ(w != nullptr, c.want == kSOk);
    if (w) {
      // A new object has a single reference, so one release ends it.
      EXPECT_EQ(release(w), 0u);
    }
  }
}

TEST_F(DesktopShellSim, ObjectsCountReferencesAndAnswerOnlyTheirInterfaces) {
  ShellWindows* w = create();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(control::liveDesktopShellObjects(), 1u);
  EXPECT_EQ(w->vtbl->AddRef(w), 2u);
  EXPECT_EQ(release(w), 1u);
  // Non-null at first, so that the check below shows that a refused query clears the result.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(w->vtbl->QueryInterface(w, &kIidServiceProvider, &other), kENoInterface);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(w->vtbl->QueryInterface(w, &kIidDispatch, nullptr), kEPointer);

  Variant loc = i4(kCsidlDesktop), root{};
  int32_t hwnd = 0;
  Dispatch* desktop = nullptr;
  ASSERT_EQ(w->vtbl->FindWindowSW(w, &loc, &root, kSwcDesktop, &hwnd, kSwfoNeedDispatch, &desktop), kSOk);
  EXPECT_NE(hwnd, 0);
  // One object, two faces: IUnknown is the same from either.
  ServiceProvider* sp = nullptr;
  ASSERT_EQ(desktop->vtbl->QueryInterface(desktop, &kIidServiceProvider, reinterpret_cast<void**>(&sp)), kSOk);
  // The two interfaces have different addresses, so comparing such pointers does not tell whether
  // they are the same object. Only the IUnknown pointers, compared below, do.
  EXPECT_NE(static_cast<void*>(sp), static_cast<void*>(desktop));
  void *u1 = nullptr, *u2 = nullptr;
  ASSERT_EQ(desktop->vtbl->QueryInterface(desktop, &kIidUnknown, &u1), kSOk);
  ASSERT_EQ(sp->vtbl->QueryInterface(sp, &kIidUnknown, &u2), kSOk);
  EXPECT_EQ(u1, u2);
  // Five interface pointers are held but there are only two objects: the window list and the
  // desktop.
  EXPECT_EQ(control::liveDesktopShellObjects(), 2u);
  // The desktop object has four references here: desktop, sp, u1 and u2. They share one count
  // whichever interface is released, so the releases return 3, 2, 1 and 0.
  EXPECT_EQ(release(static_cast<Unknown*>(u1)), 3u);
  EXPECT_EQ(release(static_cast<Unknown*>(u2)), 2u);
  EXPECT_EQ(release(sp), 1u);
  EXPECT_EQ(release(desktop), 0u);
  EXPECT_EQ(release(w), 0u);
  EXPECT_EQ(control::liveDesktopShellObjects(), 0u);
}

TEST_F(DesktopShellSim, FindWindowChecksItsArguments) {
  ShellWindows* w = create();
  ASSERT_NE(w, nullptr);
  Bstr path = sysAllocString(u"C:\\Users\\user\\Desktop");
  // A location of a wrong type, or an unknown window class, is kEInvalidArg. A valid question that
  // finds no window is kSFalse.
  struct Case {
    const char* name;
    Variant loc;
    int32_t kind;
    HResult want;
  } cases[] = {
      {"the desktop", i4(kCsidlDesktop), kSwcDesktop, kSOk},
      {"another folder", i4(5), kSwcDesktop, kSFalse},
      {"a path", text(path), kSwcDesktop, kSFalse},
      {"no folder windows open", i4(kCsidlDesktop), kSwcExplorer, kSFalse},
      {"a double", Variant{5, 0, 0, 0, {}}, kSwcDesktop, kEInvalidArg},
      {"not a BSTR", text(const_cast<char16_t*>(u"x")), kSwcDesktop, kEInvalidArg},
      {"unknown class", i4(kCsidlDesktop), 16, kEInvalidArg},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Variant root{};
    // Both results start as values that the call must overwrite, so the checks below prove that
    // they are cleared when nothing is found.
    int32_t hwnd = -1;
    Dispatch* d = reinterpret_cast<Dispatch*>(1);
    EXPECT_EQ(w->vtbl->FindWindowSW(w, &c.loc, &root, c.kind, &hwnd, kSwfoNeedDispatch, &d), c.want);
    // kSFalse is a success code although no window was found, so a caller must look at the pointer
    // or compare with kSOk, not just test for failure.
    EXPECT_EQ(d != nullptr, c.want == kSOk);
    EXPECT_EQ(hwnd != 0, c.want == kSOk);
    if (d) release(d);
  }
  Variant loc = i4(kCsidlDesktop), root{};
  Dispatch* d = nullptr;
  // The window handle's address is required, whether or not an object is asked for: the next call
  // drops the flag and the object pointer and fails the same way.
  EXPECT_EQ(w->vtbl->FindWindowSW(w, &loc, &root, kSwcDesktop, nullptr, kSwfoNeedDispatch, &d), kEPointer);
  EXPECT_EQ(w->vtbl->FindWindowSW(w, &loc, &root, kSwcDesktop, nullptr, 0, nullptr), kEPointer);
  // The list object made earlier stays usable when the desktop window goes. It then reports that
  // nothing was found, not an error.
  control::setDesktopShell(DesktopShell::WithoutDesktop);
  int32_t hwnd = -1;
  EXPECT_EQ(w->vtbl->FindWindowSW(w, &loc, &root, kSwcDesktop, &hwnd, kSwfoNeedDispatch, &d), kSFalse);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(hwnd, 0);
  sysFreeString(path);
  release(w);
}

TEST_F(DesktopShellSim, ARefusedInterfaceIsNoInterface) {
  // Finding the desktop does not ask for this interface, so the refusal shows only in the query
  // below.
  control::refuseDesktopShellInterface(kIidShellDispatch2);
  Dispatch* desktop = findDesktop();
  ASSERT_NE(desktop, nullptr);
  void* out = nullptr;
  EXPECT_EQ(desktop->vtbl->QueryInterface(desktop, &kIidShellDispatch2, &out), kENoInterface);
  EXPECT_EQ(desktop->vtbl->QueryInterface(desktop, &kIidUnknown, &out), kSOk);  // IUnknown is never refused
  release(static_cast<Unknown*>(out));
  release(desktop);
}

TEST_F(DesktopShellSim, ShellExecuteStartsAsTheUserAndChecksItsArguments) {
  // Elevated on purpose: if the shell's start took its elevation from this process, the check on
  // runs[0].elevated below would fail.
  control::setElevated(true);
  ShellDispatch2* shell = application();
  ASSERT_NE(shell, nullptr);
  Bstr file = sysAllocString(u"https://tavrin.example/help");
  Bstr empty = sysAllocString(u"");
  Bstr open = sysAllocString(u"open");
  Bstr print = sysAllocString(u"print");
  // COM's way to leave out an optional argument: an error variant holding kDispEParamNotFound. The
  // second case shows that an empty variant is accepted as well.
  Variant missing{};
  missing.vt = kVtError;
  missing.scode = kDispEParamNotFound;
  struct Case {
    const char* name;
    Bstr file;
    Variant args, verb, show;
    HResult want;
    // Tells the two kinds of failure apart. Arguments of a wrong type are refused before anything
    // is started, so nothing is recorded, while a missing file or an unhandled verb fails in the
    // start itself and is recorded. Those failures are Windows error codes in an HRESULT:
    // 0x80070002 carries 2, file not found, and 0x80070483 carries 1155, no association.
    bool recorded;
  } cases[] = {
      {"as the program asks", file, text(empty), text(open), i4(1), kSOk, true},
      {"optional ones missing", file, missing, Variant{}, missing, kSOk, true},
      {"a verb with no handler", file, text(empty), text(print), i4(1), static_cast<HResult>(0x80070483u), true},
      {"no file", nullptr, text(empty), text(open), i4(1), static_cast<HResult>(0x80070002u), true},
      {"a file that is no BSTR", const_cast<char16_t*>(u"https://x"), text(empty), text(open), i4(1), kEInvalidArg,
       false},
      {"a number for the verb", file, text(empty), i4(1), i4(1), kEInvalidArg, false},
      {"a text for the show command", file, text(empty), text(open), text(open), kEInvalidArg, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the count below would include the starts of earlier cases.
    control::clearShellExecutions();
    EXPECT_EQ(shell->vtbl->ShellExecute(shell, c.file, c.args, text(empty), c.verb, c.show), c.want);
    auto runs = control::shellExecutions();
    ASSERT_EQ(runs.size(), c.recorded ? 1u : 0u);
    if (!c.recorded) continue;
    EXPECT_EQ(runs[0].starter, control::ShellStarter::DesktopShell);
    EXPECT_FALSE(runs[0].elevated) << "Explorer runs as the signed-in user";
    // Also holds for the case that leaves the show command out, so 1 is the default.
    EXPECT_EQ(runs[0].show, 1);
  }
  // Freed only after the loop, because the variants in the table point to these strings.
  for (Bstr s : {file, empty, open, print}) sysFreeString(s);
  EXPECT_EQ(release(shell), 0u);
}

TEST_F(DesktopShellSim, TheProcessOwnShellExecuteKeepsItsElevation) {
  control::setElevated(true);
  // The result is not looked at: the test is about who is recorded as the starter and with what
  // rights.
  shellExecuteW(nullptr, u"open", u"https://tavrin.example/", nullptr, nullptr, 1);
  auto runs = control::shellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].starter, control::ShellStarter::Process);
  EXPECT_TRUE(runs[0].elevated);
}

}  // namespace
}  // namespace tv::sim

namespace tv::sim {
namespace {

const sys::Proc<HResult(void*, void*)> coAllowSetForegroundWindow("ole32.dll", "CoAllowSetForegroundWindow");

// The right to take the foreground goes to Explorer behind a proxy, only
// from a process that has the foreground, and one start uses it up.
TEST_F(DesktopShellSim, TheForegroundGoesOnlyFromTheForegroundToTheShellsProxies) {
  ShellDispatch2* shell = application();
  ASSERT_NE(shell, nullptr);
  int notAProxy = 0;
  // This call and the next run while the process has no foreground window, yet each reports its
  // own error. The reserved argument and the proxy are therefore checked before the foreground.
  EXPECT_EQ(coAllowSetForegroundWindow(shell, reinterpret_cast<void*>(1)), kEInvalidArg);
  EXPECT_EQ(coAllowSetForegroundWindow(&notAProxy, nullptr), kENoInterface);
  EXPECT_EQ(coAllowSetForegroundWindow(shell, nullptr), kEAccessDenied) << "no window of ours has the foreground";
  // Registering a window gives this process the foreground, and the same call that was denied
  // above now succeeds.
  void* window = control::registerWindow({.title = "Tavrin VPN"});
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(coAllowSetForegroundWindow(shell, nullptr), kSOk);
  EXPECT_TRUE(control::desktopShellMayTakeForeground());

  Bstr file = sysAllocString(u"https://tavrin.example/");
  // All four optional arguments are left empty, which the shell accepts.
  Variant none{};
  ASSERT_EQ(shell->vtbl->ShellExecute(shell, file, none, none, none, none), kSOk);
  // Repeats the start with nothing granted in between, so the two records differ only in the right
  // to the foreground.
  ASSERT_EQ(shell->vtbl->ShellExecute(shell, file, none, none, none, none), kSOk);
  auto runs = control::shellExecutions();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_TRUE(runs[0].foreground);
  EXPECT_FALSE(runs[1].foreground) << "the right was used by the first start";
  EXPECT_FALSE(control::desktopShellMayTakeForeground());
  sysFreeString(file);
  release(shell);
  control::unregisterWindow(window);
}

}  // namespace
}  // namespace tv::sim
