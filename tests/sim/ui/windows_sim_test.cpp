/*
 * Tests the window model within one process: lookup, show and restore, foreground, DPI, work area,
 * moving and removal. Windows are registered through control, acted on through the sys calls, and
 * the outcome is read back from the model or from the requests that reached the window's callback.
 * A callback has run by the time the sys call returns, so tests can look at its requests straight
 * away. The last tests cover unregistering a window while its callback runs, from another thread
 * and from the callback itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "sim/ui/ui_control.h"
#include "sim/fixture.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using control::WindowAction;
using control::WindowRequest;
using control::WindowState;
using test::SimTest;

// Windows made with add are remembered and unregistered before the base fixture is torn down, so
// none of them stays for the next test. A test that calls registerWindow itself has to unregister
// its window too.
class WindowsSim : public SimTest {
 protected:
  void TearDown() override {
    for (void* w : windows_) control::unregisterWindow(w);
    SimTest::TearDown();
  }
  void* add(const std::string& title, sys::Rect rect, control::WindowCallback cb = {}) {
    WindowState s;
    s.title = title;
    s.rect = rect;
    void* w = control::registerWindow(s, std::move(cb));
    windows_.push_back(w);
    return w;
  }
  std::vector<void*> windows_;
};

// A newly registered window goes on top, so the second lookup finds the newer one until
// setForegroundWindow raises the older. The whole title has to match: "Tavrin" alone finds
// nothing.
TEST_F(WindowsSim, FindsByTitleIgnoringCaseTopmostFirst) {
  void* older = add("Tavrin VPN", {0, 0, 100, 100});
  EXPECT_EQ(sys::findWindow("tavrin vpn"), older);
  void* newer = add("Tavrin VPN", {0, 0, 100, 100});
  EXPECT_EQ(sys::findWindow("Tavrin VPN"), newer);
  ASSERT_TRUE(sys::setForegroundWindow(older));
  EXPECT_EQ(sys::findWindow("Tavrin VPN"), older);
  EXPECT_EQ(sys::findWindow("Tavrin"), nullptr);
}

TEST_F(WindowsSim, RestoreAndForegroundReachTheHost) {
  std::vector<WindowRequest> seen;
  void* w = add("Tavrin VPN", {10, 10, 430, 750}, [&](void*, const WindowRequest& r) { seen.push_back(r); });
  // Registered last, this window takes the foreground, so the later check that w has it proves a
  // change.
  add("Other", {0, 0, 10, 10});
  auto state = *control::windowState(w);
  state.minimized = true;
  // Changes the state without asking the host: seen holds just the two requests made further down.
  control::updateWindow(w, state);
  EXPECT_NE(control::foregroundWindow(), w);

  void* found = sys::findWindow("Tavrin VPN");
  ASSERT_EQ(found, w);
  EXPECT_TRUE(sys::showWindow(found, sys::kSwRestore));  // it was visible, only minimised
  ASSERT_TRUE(sys::setForegroundWindow(found));
  EXPECT_FALSE(control::windowState(w)->minimized);
  EXPECT_EQ(control::foregroundWindow(), w);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].action, WindowAction::Show);
  EXPECT_EQ(seen[0].showCommand, sys::kSwRestore);
  EXPECT_EQ(seen[1].action, WindowAction::Foreground);
}

TEST_F(WindowsSim, RestoreBringsBackAMaximisedWindow) {
  void* w = add("W", {0, 0, 10, 10});
  sys::showWindow(w, sys::kSwMaximize);
  // Minimising keeps the maximised state underneath, so the first restore only undoes the
  // minimising and the second one leaves the maximised state.
  sys::showWindow(w, sys::kSwMinimize);
  EXPECT_TRUE(control::windowState(w)->minimized);
  sys::showWindow(w, sys::kSwRestore);
  EXPECT_FALSE(control::windowState(w)->minimized);
  EXPECT_TRUE(control::windowState(w)->maximized);
  sys::showWindow(w, sys::kSwRestore);
  EXPECT_FALSE(control::windowState(w)->maximized);
}

TEST_F(WindowsSim, DpiAndItsAbsenceOnOlderWindows) {
  void* w = add("W", {0, 0, 10, 10});
  EXPECT_EQ(sys::getDpiForWindow(w).value_or(0), 96u);
  control::setDefaultDpi(120);
  // The new default also reaches a window registered before it was set; a DPI of the window's own,
  // as set next, wins over it.
  EXPECT_EQ(sys::getDpiForWindow(w).value_or(0), 120u);
  control::setWindowDpi(w, 144);
  EXPECT_EQ(sys::getDpiForWindow(w).value_or(0), 144u);
  // An error would give the fallback 1, so the 0 shows that a null window is a success with the
  // value 0.
  EXPECT_EQ(sys::getDpiForWindow(nullptr).value_or(1), 0u);
  control::setGetDpiForWindowAvailable(false);
  EXPECT_EQ(sys::getDpiForWindow(w).error().systemCode(), ERROR_PROC_NOT_FOUND);
  control::setGetDpiForWindowAvailable(true);
  EXPECT_EQ(sys::getDpiForWindow(w).value_or(0), 144u);
}

TEST_F(WindowsSim, WorkAreaBothWays) {
  void* w = add("W", {0, 0, 10, 10});
  sys::Rect def{0, 0, 1920, 1040};
  EXPECT_EQ(sys::systemWorkArea().value_or(sys::Rect{}), def);
  control::setMonitor({0, 0, 1280, 1024}, {0, 24, 1280, 1000});
  // Both calls give back the second rectangle passed to setMonitor.
  sys::Rect set{0, 24, 1280, 1000};
  EXPECT_EQ(sys::systemWorkArea().value_or(sys::Rect{}), set);
  EXPECT_EQ(sys::monitorWorkArea(w).value_or(sys::Rect{}), set);
}

TEST_F(WindowsSim, MoveWithoutSizeZOrderOrActivation) {
  std::vector<WindowRequest> seen;
  void* w = add("W", {0, 0, 436, 779}, [&](void*, const WindowRequest& r) { seen.push_back(r); });
  void* top = add("Top", {0, 0, 5, 5});
  // With kSwpNoSize the two zeros are not taken as a size: the window stays 436 by 779, so its
  // right edge is 742 + 436 = 1178 and its bottom 130 + 779 = 909.
  ASSERT_TRUE(sys::setWindowPos(w, nullptr, 742, 130, 0, 0,
                                sys::kSwpNoSize | sys::kSwpNoZOrder | sys::kSwpNoActivate));
  sys::Rect moved{742, 130, 742 + 436, 130 + 779};
  EXPECT_EQ(sys::getWindowRect(w).value_or(sys::Rect{}), moved);
  EXPECT_EQ(control::foregroundWindow(), top);
  EXPECT_EQ(sys::findWindow("w"), w);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].action, WindowAction::Move);
  EXPECT_EQ(seen[0].rect, moved);
  // The host gets the three flags passed above, combined and unchanged.
  EXPECT_EQ(seen[0].flags, 21u);
  // Sizing and activating does both.
  ASSERT_TRUE(sys::setWindowPos(w, nullptr, 1, 2, 30, 40, 0));
  sys::Rect sized{1, 2, 31, 42};
  EXPECT_EQ(sys::getWindowRect(w).value_or(sys::Rect{}), sized);
  EXPECT_EQ(control::foregroundWindow(), w);
}

TEST_F(WindowsSim, ExtremeCoordinatesAreClamped) {
  void* w = add("W", {0, 0, 100, 100});
  // The kept width of 100 would push the right edge past INT32_MAX, so both far edges stop there
  // and the rectangle shrinks to a point.
  ASSERT_TRUE(sys::setWindowPos(w, nullptr, INT32_MAX, INT32_MAX, 0, 0, sys::kSwpNoSize));
  EXPECT_EQ(sys::getWindowRect(w).value_or(sys::Rect{}), (sys::Rect{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}));
  // INT32_MIN + INT32_MAX is -1, which fits and needs no clamping. The height of -5 counts as 0,
  // so the bottom equals the top.
  ASSERT_TRUE(sys::setWindowPos(w, nullptr, INT32_MIN, 0, INT32_MAX, -5, 0));
  EXPECT_EQ(sys::getWindowRect(w).value_or(sys::Rect{}), (sys::Rect{INT32_MIN, 0, -1, 0}));
}

TEST_F(WindowsSim, UnknownWindowsFail) {
  void* bogus = reinterpret_cast<void*>(uintptr_t{0xDEAD0});
  EXPECT_EQ(sys::getWindowRect(bogus).error().systemCode(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(sys::setWindowPos(bogus, nullptr, 0, 0, 0, 0, 21).error().systemCode(), ERROR_INVALID_WINDOW_HANDLE);
  // False is also what showWindow gives for a window that was hidden, so unlike the error codes
  // above it does not by itself tell of a bad handle.
  EXPECT_FALSE(sys::showWindow(bogus, sys::kSwRestore));
  EXPECT_FALSE(sys::setForegroundWindow(bogus));
}

TEST_F(WindowsSim, UnregisterWaitsForARunningCallback) {
  std::promise<void> entered;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> finished{false};
  WindowState s;
  s.title = "Slow";
  void* w = control::registerWindow(s, [&](void*, const WindowRequest&) {
    // A promise can be set only once, so this callback must run for a single request.
    entered.set_value();
    releaseFuture.wait();
    // Set last, so that true means the callback got past its wait.
    finished = true;
  });
  // The call does not return until the callback does, so it needs a thread of its own while this
  // one goes on to release it.
  std::thread caller([&] { sys::setForegroundWindow(w); });
  // The removal may start only once the callback is running, or there would be nothing to wait
  // for.
  entered.get_future().wait();
  std::atomic<bool> finishedFirst{false};
  std::thread remover([&] {
    control::unregisterWindow(w);
    finishedFirst = finished.load();
  });
  // The remover takes the window out of the model before it waits; only then
  // may the callback end. Had it not waited, it would return while the
  // callback still hangs.
  while (control::windowState(w)) std::this_thread::yield();
  release.set_value();
  caller.join();
  remover.join();
  EXPECT_TRUE(finishedFirst) << "unregisterWindow returned while the callback was running";
  EXPECT_FALSE(control::windowState(w));
  EXPECT_EQ(sys::findWindow("Slow"), nullptr);
}

TEST_F(WindowsSim, ACallbackMayUnregisterItsOwnWindow) {
  WindowState s;
  s.title = "Self";
  // Waiting for the running callback here would mean waiting for itself, so unregisterWindow has
  // to return at once when called from inside it.
  void* w = control::registerWindow(s, [](void* self, const WindowRequest&) { control::unregisterWindow(self); });
  // The request still succeeds, although the window is gone by the time it returns.
  EXPECT_TRUE(sys::setForegroundWindow(w));
  EXPECT_FALSE(control::windowState(w));
  // No callback after unregistering.
  EXPECT_FALSE(sys::setForegroundWindow(w));
}

}  // namespace
}  // namespace tv::sim
