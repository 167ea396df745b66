#include "shell/startup.h"

#include <cstdio>

#include "app/app.h"
#include "shell/app_bridge.h"
#include "shell/bridge.h"
#include "shell/cmdline.h"
#include "shell/first_instance.h"
#include "shell/instance_guard.h"
#include "shell/link_opener.h"
#include "shell/open_url.h"
#include "shell/process.h"
#include "shell/webview.h"
#include "shell/window_fit.h"
#include "store/store.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/winapi.h"
#include "ui/page.h"
#include "wintun/install.h"
#include "wintun/wintun.h"

namespace tv::shell {
namespace {

constexpr int32_t kWidth = 420, kHeight = 740;
constexpr int32_t kIconId = 1;

constexpr std::string_view kNotElevated =
    "Tavrin VPN administrator huquqi bilan ishga tushishi kerak. Faylni qayta oching va so'rovda «Ha / Yes» ni "
    "bosing.\n\n"
    "Tavrin VPN требуются права администратора. Запустите файл снова и нажмите «Да».";
// The WebView2 question: what is missing, what to do when the runtime is
// there for this user alone, and the offer.
constexpr std::string_view kNoWebView2 = "Ilova oynasini ochish uchun Microsoft Edge WebView2 kerak.";
constexpr std::string_view kWebView2ForThisUserOnly =
    "Bu kompyuterda WebView2 faqat shu foydalanuvchi uchun o'rnatilgan. Tavrin VPN administrator huquqi bilan "
    "ishlagani uchun undan foydalana olmaydi. O'rnatuvchini administrator sifatida ishga tushiring (sichqonchaning "
    "o'ng tugmasi, «Administrator sifatida ishga tushirish»): shunda WebView2 barcha foydalanuvchilar uchun "
    "o'rnatiladi.";
constexpr std::string_view kOfferWebView2Download = "Hozir yuklab olish sahifasini ochaymi?";

// A fault of the seam (a missing system function) stops like any fatal error.
void fatalFault(const std::string& text) { fatal(text); }

// A runtime installed for this user alone stays refused (it lies where an
// unelevated program can change it); the question then says how to install
// it for all users.
void askForWebView2(const Error& why) {
  std::string question(kNoWebView2);
  question += "\n\n";
  if (why.find<RuntimeOnlyForUser>()) question.append(kWebView2ForThisUserOnly).append("\n\n");
  question += kOfferWebView2Download;
  if (messageBox(question, kMbYesNoWarning) == kIdYes) openLink(TAVRIN_WEBVIEW2_DOWNLOAD);
}

}  // namespace

int runProgram(std::span<const std::string> args, const std::string& programName) {
  // First, before anything can load a library.
  if (auto s = sys::restrictDllSearch(); !s) fatal(strf("SetDefaultDllDirectories: %v", s.error()));
  auto cmd = parseCommandLine(args, programName, TAVRIN_API_URL);
  if (!cmd.options) {
    std::fputs(cmd.errorText.c_str(), stderr);
    return cmd.exitCode;
  }
  const Options& opt = *cmd.options;

  std::string dir = dataDir();
  setupLog(dir);
  sys::setFatalHandler(&fatalFault);
  log::printf("Tavrin VPN %s starting", kVersion);

  // Other programs look for the named mutex; only the guard decides.
  auto mutex = sys::createMutex(kMutexName);
  auto guard = InstanceGuard::take(mutex && mutex->alreadyExists);
  if (guard.anotherRuns()) {
    raiseRunningInstance();
    return 0;
  }

  if (!sys::isProcessElevated()) fatal(kNotElevated);

  auto wintunPath = wintun::installWintun();
  if (!wintunPath) fatal(strf("Tarmoq drayverini (Wintun) o'rnatib bo'lmadi:\n%v", wintunPath.error()));
  wintun::SetDLLPath(*wintunPath, std::string(wintun::embeddedLibraryDigest()));

  std::shared_ptr<store::Store> st = store::Store::Open(dir);

  WebViewOptions wo;
  wo.debug = opt.debug;
  wo.dataFolder = joinPath(dir, "WebView2");
  wo.autoFocus = true;
  wo.title = std::string(kTitle);
  wo.width = kWidth;
  wo.height = kHeight;
  wo.iconId = kIconId;
  wo.center = true;
  auto window = createWebView(wo);
  if (!window) {
    log::printf("window: %v", window.error());
    askForWebView2(window.error());
    return 1;
  }
  WebView& w = **window;
  fitWindow(w, kWidth, kHeight);

  auto app = app::NewApp(st, opt.api, makePush(w), {});
  AppBridge target(app);
  LinkOpener links([owner = w.handle()](const std::string& url) { openURL(url, owner); });
  if (auto b = bindBridge(w, target, links); !b)
    fatal(b.error().text());

  w.setPage(ui::page());
  w.run();

  log::line("window closed, shutting down");
  app->Shutdown();
  w.destroy();
  return links.closeAtExit(0);
}

}  // namespace tv::shell
