// The real page in the real window, driving the real controller against the
// backend stand-in: sign in, see the countries, choose one, switch the
// language, sign out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "backend/server_process.h"
#include "display.h"
#include "shell/app_bridge.h"
#include "shell/bridge.h"
#include "shell/webview.h"
#include "shell/window_fit.h"
#include "sim/base/control.h"
#include "sim/fixture.h"
#include "store/store.h"
#include "sys/winapi.h"
#include "ui/page.h"

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

// The whole user journey, as the page's own controls are used.
constexpr const char* kJourney = R"JS(
(async () => {
  const $ = (id) => document.getElementById(id);
  const until = (pred, what) => new Promise((resolve, reject) => {
    const t0 = Date.now();
    const tick = () => {
      let ok = false;
      try { ok = pred(); } catch (e) {}
      if (ok) return resolve();
      if (Date.now() - t0 > 60000) return reject(new Error('timed out waiting for ' + what));
      setTimeout(tick, 100);
    };
    tick();
  });
  const visible = (el) => el && el.offsetParent !== null;
  const seen = [];
  try {
    await until(() => visible($('scrLogin')), 'the sign-in screen');
    const code = $('code');
    code.value = 'tavr demo-2026';
    code.dispatchEvent(new Event('input', { bubbles: true }));
    seen.push('field ' + code.value);
    $('loginBtn').click();
    await until(() => $('countryList').querySelectorAll('.crow').length > 0 && visible($('scrHome')), 'countries');
    seen.push('countries ' + $('countryList').querySelectorAll('.crow').length);
    seen.push('plan ' + $('planName').textContent);

    $('locBtn').click();
    const before = $('locName').textContent;
    const row = [...$('countryList').querySelectorAll('.crow')].find((r) => r.tvCode === 'NL');
    row.click();
    await until(() => $('locName').textContent !== before, 'the chosen country');
    seen.push('location ' + $('locName').textContent);

    $('settingsBtn').click();
    $('langList').querySelector('[data-lang="ru"]').click();
    await until(() => document.documentElement.lang === 'ru', 'Russian');
    seen.push('lang ' + document.documentElement.lang);
    document.querySelectorAll('.sheet').forEach(() => $('scrim').click());

    await new Promise((r) => setTimeout(r, 800));
    await shot();
    await new Promise((r) => setTimeout(r, 1500));

    $('settingsBtn').click();
    $('logoutBtn').click();
    $('dlgYes').click();
    await until(() => visible($('scrLogin')), 'the sign-in screen after signing out');
    seen.push('signed out');
  } catch (e) {
    seen.push('error ' + e.message);
  }
  report(seen.join('|'));
})();
)JS";

// Set once for the suite and read by SetUp, so a host without a display skips the tests instead of
// failing them.
bool displayReady = false;

class ControllerInWindow : public test::SimTest {
 protected:
  static void SetUpTestSuite() {
    // Both variables must be set before the first view is made, because WebKit takes them from the
    // environment: one turns off its process sandbox, the other its accelerated compositing.
    setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    displayReady = testing::ensureDisplay();
  }
  static void TearDownTestSuite() { testing::stopDisplay(); }

  void SetUp() override {
    // GTEST_SKIP returns from SetUp, but GoogleTest still calls TearDown, which then runs with
    // backend empty and without SimTest::SetUp having been called.
    if (!displayReady) GTEST_SKIP() << "no display and Xvfb could not be started";
    SimTest::SetUp();
    // root_ is read only after the base's SetUp has run.
    dir = root_;
    fs::create_directories(dir / "data");
    sim::control::setUILanguage(0x0409);  // the page starts in English
    backend = std::make_unique<backend::test::ServerProcess>(
        std::vector<std::string>{"--data", TAVRIN_BACKEND_DEMO}, (dir / "backend.log").string());
    ASSERT_TRUE(backend->started());
  }
  void TearDown() override {
    // The server goes before the base is torn down, as its log file lies under the base's folder.
    backend.reset();
    SimTest::TearDown();
  }

  fs::path dir;
  std::unique_ptr<backend::test::ServerProcess> backend;
};

TEST_F(ControllerInWindow, SignInChooseSwitchLanguageSignOut) {
  auto made = createWebView({.debug = false, .dataFolder = (dir / "WebView2").string(), .autoFocus = true,
                             .title = "Tavrin VPN", .width = 420, .height = 740, .iconId = 1, .center = true});
  // The display is there: a view that cannot be made is a broken host.
  ASSERT_TRUE(made) << made.error().text();
  // The first star unwraps the result and the second the pointer in it; made still owns the view,
  // so it has to outlive each use of this reference.
  WebView& view = **made;
  fitWindow(view, 420, 740);

  // The test shares the store with the app, so that it can read what the journey left there once
  // the window has closed.
  std::shared_ptr<store::Store> st = store::Store::Open((dir / "data").string());
  auto app = app::NewApp(st, backend->url(), makePush(view), {});
  AppBridge target(app);
  LinkOpener links([](const std::string&) {});  // no link is opened here
  ASSERT_TRUE(bindBridge(view, target, links));

  std::string reported;
  // Stays without a thread unless the page calls shot, hence the joinable check before the join.
  std::thread shooter;
  std::atomic<bool> shotTaken{false};
  std::string shotPath = std::string(TV_ARTIFACTS_DIR) + "/controller-main-ru.png";
  fs::create_directories(TV_ARTIFACTS_DIR);
  ASSERT_TRUE(view.bind("report", std::function<void(const std::string&)>([&](const std::string& s) {
    // The page calls this as its last step, with an error entry if a wait timed out. Destroying
    // the view is what makes run() return.
    reported = s;
    view.destroy();
  })));
  // The window thread must keep drawing while the picture is taken.
  ASSERT_TRUE(view.bind("shot", std::function<void()>([&] {
    // The page may call shot only once: assigning to a thread that is still joinable ends the
    // process.
    shooter = std::thread([&] {
      auto r = sys::getWindowRect(view.handle());
      if (r) shotTaken = testing::screenshot(shotPath, *r);
    });
  })));
  ASSERT_TRUE(view.bind("started", std::function<void()>([&] { view.evaluate(kJourney); })));

  std::string page = ui::page();
  // 6 is the length of the opening head tag, so the script lands right behind it. It calls started
  // 200 ms after the load event, and started then evaluates the journey.
  page.insert(page.find("<head>") + 6, "<script>addEventListener('load', () => setTimeout(started, 200));</script>");
  view.setPage(page);

  std::thread watchdog;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  watchdog = std::thread([&] {
    std::unique_lock lock(mu);
    // wait_for returns the predicate's value, so this is false only when three minutes pass
    // without done. The journey gives up on a single wait after 60 seconds and reports that
    // itself; the watchdog is for a page that never reports, which would leave run() blocked for
    // good.
    if (!cv.wait_for(lock, std::chrono::minutes(3), [&] { return done; })) view.destroy();
  });
  view.run();
  {
    // Setting done under the mutex keeps the change from falling between the watchdog's check and
    // its sleep, where the notification would be lost.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // Both threads are joined before the view they use goes out of scope, and before shotTaken is
  // read.
  watchdog.join();
  if (shooter.joinable()) shooter.join();
  app->Shutdown();

  // The journey types "tavr demo-2026" and the page itself turns it into the form seen here. After
  // a failed step the list breaks off with an error entry, so a mismatch shows how far the journey
  // came; an empty text means nothing was reported.
  EXPECT_EQ(reported,
            "field TAVR-DEMO-2026|countries 14|plan Demo foydalanuvchi \u00b7 Standart|location Netherlands|"
            "lang ru|signed out");
  EXPECT_TRUE(shotTaken) << shotPath;
  // The store is itself the lock for its state S, so it is held while the fields are read.
  std::lock_guard lock(*st);
  EXPECT_EQ(st->S.Lang, "ru");
  // Signing out must drop the session token but keep the chosen language.
  EXPECT_TRUE(st->S.Token.empty());
}

}  // namespace
}  // namespace tv::shell
