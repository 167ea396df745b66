// The embedded-browser host: one top-level window holding the page, the
// page's native functions, and the queue that carries work to the window
// thread. Linux has a WebKitGTK implementation; Windows gets WebView2.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "shell/page_calls.h"
#include "shell/page_restarts.h"
#include "sys/error.h"

namespace tv::shell {

struct WebViewOptions {
  bool debug = false;          // developer tools and the browser's own context menu
  std::string dataFolder;      // the browser's user data; empty leaves the browser's default
  bool autoFocus = true;       // the page takes the keyboard focus whenever the window is activated
  std::string title;
  int32_t width = 0;
  int32_t height = 0;
  int32_t iconId = 0;          // icon group resource (Windows only)
  bool center = false;
};

// Detail of the error of a window that could not be made because the
// browser runtime is installed for the signed-in user alone: the elevated
// program does not load it, and the user is told how to install it for all
// users.
struct RuntimeOnlyForUser : ErrorDetail {};

class WebView {
 public:
  WebView();
  virtual ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Shows `html` as the page and keeps it: should the page's process die,
  // the same text is shown again (see pageLost). Functions bound before
  // exist when its scripts run. Window thread only.
  void setPage(const std::string& html);
  // The window loop; returns once the window is closed.
  virtual void run() = 0;
  // Asks the window to close; harmless after run has returned. Any thread.
  virtual void destroy() = 0;

  // Makes `name` a global function of every page set from now on (and of the
  // current one) that returns a promise. Window thread only. Fails for a name
  // that is not a script identifier, a name bound twice or an empty function.
  Status bind(const std::string& name, NativeFn fn);

  // Runs `script` in the current page, without a result; dropped while the
  // page is gone (its process ended and it is not shown again yet). Window
  // thread only; other threads go through dispatch.
  void evaluate(const std::string& script);
  // Queues `task` for the window thread, which runs queued tasks in order.
  // Any thread; never blocks on the window thread. Tasks queued before run
  // wait for the loop.
  virtual void dispatch(std::function<void()> task) = 0;

  // The native window handle (on Linux the simulated Windows' handle of the
  // window, when it has registered it).
  virtual void* handle() = 0;
  // Resizes the window, keeping its position, so that its client area is
  // width by height pixels; `fixed` also removes resizing and maximising.
  virtual void setSize(int32_t width, int32_t height, bool fixed) = 0;

 protected:
  // The platform shows `html` as the page.
  virtual void showPage(const std::string& html) = 0;
  // The platform runs `script` in the current page.
  virtual void runScript(const std::string& script) = 0;
  // The platform runs `task` on the window thread once `pause` has passed,
  // unless the window is gone by then.
  virtual void after(std::chrono::milliseconds pause, std::function<void()> task) = 0;
  // The platform stops trying and the window says, from now on, that the
  // page cannot be shown (the engine's own error page where it has one).
  virtual void showPageUnavailable() = 0;
  virtual PageRestarts::TimePoint now() const { return std::chrono::steady_clock::now(); }

  // The page's process ended (`what` says how, for the log); window thread.
  // Scripts are dropped from now on, and the kept page is shown again after
  // the pause PageRestarts gives (by `restore` when the platform must do
  // more than showPage, for example start its browser anew). The page's own
  // start asks for the whole state again, so nothing pushed meanwhile is
  // missed. A page that keeps dying is given up on (showPageUnavailable).
  void pageLost(std::string_view what, std::function<void()> restore = nullptr);
  // Whether a page is shown (not lost, or shown again).
  bool pageShown() const { return !lost_; }
  // The page last set.
  const std::string& keptPage() const { return page_; }

  // The platform makes `script` run at the start of every page set from now
  // on, before the page's own scripts, and runs it in the current page too.
  virtual void addStartScript(const std::string& script) = 0;
  // The script expression of a function that posts one text to the native
  // side, which hands it to pageMessage on the window thread.
  virtual std::string postFunction() const = 0;
  // A text the page posted.
  void pageMessage(std::string_view message);

 private:
  PageCalls calls_;
  bool stubInstalled_ = false;
  std::string page_;
  bool lost_ = false;
  PageRestarts restarts_;
};

// The host of this build: WebView2 on Windows, WebKitGTK on Linux with the
// GUI enabled, otherwise an error. An error also when the browser cannot be
// started (no display, no runtime).
Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options);

}  // namespace tv::shell
