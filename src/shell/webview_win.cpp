// The Windows host: one top-level window, a WebView2 controller sized to its
// client area, and the queue that carries work to the window thread through
// a posted window message.
#include "shell/webview_win.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "shell/com_handler.h"
#include "shell/window_class.h"
#include "sys/lasterror.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"

namespace tv::shell {
namespace webview2 {

std::atomic<long>& liveHandlers() {
  static std::atomic<long> n{0};
  return n;
}

// Takes over a string the runtime allocated: it is copied to UTF-8 and then released with
// CoTaskMemFree, so the caller must not use the pointer again. Null gives an empty string.
std::string takeString(LPWSTR s) {
  static sys::Proc<void(void*)> coTaskMemFree("ole32.dll", "CoTaskMemFree");
  if (!s) return {};
  std::string out = utf8::fromUtf16(reinterpret_cast<const char16_t*>(s));
  coTaskMemFree(s);
  return out;
}

}  // namespace webview2

namespace {

using namespace webview2;

sys::Proc<ATOM(const WNDCLASSEXW*)> kRegisterClassExW("user32.dll", "RegisterClassExW");
sys::Proc<HWND(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, void*)> kCreateWindowExW(
    "user32.dll", "CreateWindowExW");
sys::Proc<BOOL(HWND)> kDestroyWindow("user32.dll", "DestroyWindow");
sys::Proc<LRESULT(HWND, UINT, WPARAM, LPARAM)> kDefWindowProcW("user32.dll", "DefWindowProcW");
sys::Proc<BOOL(MSG*, HWND, UINT, UINT)> kGetMessageW("user32.dll", "GetMessageW");
sys::Proc<BOOL(const MSG*)> kTranslateMessage("user32.dll", "TranslateMessage");
sys::Proc<LRESULT(const MSG*)> kDispatchMessageW("user32.dll", "DispatchMessageW");
sys::Proc<BOOL(HWND, UINT, WPARAM, LPARAM)> kPostMessageW("user32.dll", "PostMessageW");
sys::Proc<void(int)> kPostQuitMessage("user32.dll", "PostQuitMessage");
sys::Proc<BOOL(HWND, int)> kShowWindow("user32.dll", "ShowWindow");
sys::Proc<BOOL(HWND)> kUpdateWindow("user32.dll", "UpdateWindow");
sys::Proc<UINT_PTR(HWND, UINT_PTR, UINT, TIMERPROC)> kSetTimer("user32.dll", "SetTimer");
sys::Proc<BOOL(HWND, UINT_PTR)> kKillTimer("user32.dll", "KillTimer");
sys::Proc<BOOL(HWND, RECT*)> kGetClientRect("user32.dll", "GetClientRect");
sys::Proc<LONG_PTR(HWND, int, LONG_PTR)> kSetWindowLongPtrW("user32.dll", "SetWindowLongPtrW");
sys::Proc<LONG_PTR(HWND, int)> kGetWindowLongPtrW("user32.dll", "GetWindowLongPtrW");
sys::Proc<BOOL(HWND, HWND, int, int, int, int, UINT)> kSetWindowPos("user32.dll", "SetWindowPos");
sys::Proc<BOOL(RECT*, DWORD, BOOL, DWORD)> kAdjustWindowRectEx("user32.dll", "AdjustWindowRectEx");
sys::Proc<BOOL(RECT*, DWORD, BOOL, DWORD, UINT)> kAdjustWindowRectExForDpi("user32.dll", "AdjustWindowRectExForDpi");
sys::Proc<HANDLE(HINSTANCE, LPCWSTR, UINT, int, int, UINT)> kLoadImageW("user32.dll", "LoadImageW");
sys::Proc<int(int)> kGetSystemMetrics("user32.dll", "GetSystemMetrics");
sys::Proc<HMODULE(LPCWSTR)> kGetModuleHandleW("kernel32.dll", "GetModuleHandleW");
sys::Proc<DWORD()> kGetCurrentThreadId("kernel32.dll", "GetCurrentThreadId");
sys::Proc<HRESULT(void*, DWORD)> kCoInitializeEx("ole32.dll", "CoInitializeEx");
sys::Proc<void()> kCoUninitialize("ole32.dll", "CoUninitialize");
// The notice shown in place of a page given up on.
sys::Proc<LRESULT(HWND, UINT, WPARAM, LPARAM)> kSendMessageW("user32.dll", "SendMessageW");
sys::Proc<BOOL(HWND, int, int, int, int, BOOL)> kMoveWindow("user32.dll", "MoveWindow");
sys::Proc<BOOL(UINT, UINT, void*, UINT)> kSystemParametersInfoW("user32.dll", "SystemParametersInfoW");
sys::Proc<BOOL(UINT, UINT, void*, UINT, UINT)> kSystemParametersInfoForDpi("user32.dll", "SystemParametersInfoForDpi");
sys::Proc<DWORD(int)> kGetSysColor("user32.dll", "GetSysColor");
sys::Proc<HBRUSH(int)> kGetSysColorBrush("user32.dll", "GetSysColorBrush");
sys::Proc<HFONT(const LOGFONTW*)> kCreateFontIndirectW("gdi32.dll", "CreateFontIndirectW");
sys::Proc<BOOL(HGDIOBJ)> kDeleteObject("gdi32.dll", "DeleteObject");
sys::Proc<COLORREF(HDC, COLORREF)> kSetBkColor("gdi32.dll", "SetBkColor");
sys::Proc<COLORREF(HDC, COLORREF)> kSetTextColor("gdi32.dll", "SetTextColor");

// Typed as mingw-w64's headers declare them.
template <class P, class F>
constexpr bool kDeclaredAs = std::is_same_v<typename P::Fn, F>;
static_assert(kDeclaredAs<decltype(kSendMessageW), decltype(&::SendMessageW)>);
static_assert(kDeclaredAs<decltype(kMoveWindow), decltype(&::MoveWindow)>);
static_assert(kDeclaredAs<decltype(kSystemParametersInfoW), decltype(&::SystemParametersInfoW)>);
static_assert(kDeclaredAs<decltype(kSystemParametersInfoForDpi), decltype(&::SystemParametersInfoForDpi)>);
static_assert(kDeclaredAs<decltype(kGetSysColor), decltype(&::GetSysColor)>);
static_assert(kDeclaredAs<decltype(kGetSysColorBrush), decltype(&::GetSysColorBrush)>);
static_assert(kDeclaredAs<decltype(kCreateFontIndirectW), decltype(&::CreateFontIndirectW)>);
static_assert(kDeclaredAs<decltype(kDeleteObject), decltype(&::DeleteObject)>);
static_assert(kDeclaredAs<decltype(kSetBkColor), decltype(&::SetBkColor)>);
static_assert(kDeclaredAs<decltype(kSetTextColor), decltype(&::SetTextColor)>);

const wchar_t* const kClassName = reinterpret_cast<const wchar_t*>(kWindowClassName);
// Wakes the window thread for the task queue.
constexpr UINT kDispatchMsg = WM_APP + 1;
// The page set with NavigateToString has this address; only it may call.
constexpr std::string_view kPageSource = "about:blank";

// What the window says once the page is given up on. The browser that
// would show an error page may itself be gone, so the window says it, with
// the way out: closing it disconnects and ends the program as always.
constexpr std::string_view kPageUnavailable =
    "Ilova sahifasini ko'rsatib bo'lmadi: brauzer jarayoni qayta-qayta to'xtab qoldi.\n"
    "Oynani yoping: Tavrin VPN ulanishni uzadi va yopiladi. So'ng uni qayta ishga tushiring. Bu takrorlansa, "
    "Microsoft Edge WebView2 ni qayta o'rnating.\n\n"
    "Не удаётся показать страницу приложения: процесс браузера снова и снова завершается.\n"
    "Закройте окно: Tavrin VPN отключится и завершит работу. Затем запустите его снова. Если это повторится, "
    "переустановите Microsoft Edge WebView2.";
// The notice's margin, in pixels at 96 DPI.
constexpr int kNoticeMargin = 24;

// The text is cut at its first zero, so "ab\0cd" becomes "ab"; the calls that receive the result
// read up to a zero anyway. Without a zero, find() gives npos and substr() keeps everything.
std::wstring wide(std::string_view s) {
  auto u = utf8::toUtf16(s.substr(0, s.find('\0')));
  return std::wstring(u.begin(), u.end());
}

// An address from the page's side, for the log: quoted and cut short (a
// page given as text can be reported as all of its text).
std::string shortUri(std::string_view uri) {
  constexpr size_t kMax = 120;
  std::string_view cut = utf8::truncate(uri, kMax);
  return strf("%q", cut) + (cut.size() < uri.size() ? "…" : "");
}

// The cast to unsigned makes a negative HRESULT print in its usual form: E_POINTER appears as
// 0x80004003.
Error comError(std::string_view step, HRESULT hr) {
  return Error(strf("%s: HRESULT 0x%08x", step, static_cast<uint32_t>(hr)));
}

// The outer size of a window whose client area is width by height.
SIZE outerSize(HWND hwnd, DWORD style, DWORD exStyle, int width, int height) {
  // The adjusted rectangle grows outwards from the client area, so its left and top can turn
  // negative. If it came back as -8, -31, 808, 608 for an 800 by 600 client, the result would be
  // 816 by 639.
  RECT r{0, 0, width, height};
  auto forDpi = kAdjustWindowRectExForDpi.find();
  // Without a window there is no window DPI to ask for; the 0 put in its place selects the plain
  // AdjustWindowRectEx below.
  auto dpi = hwnd ? sys::getDpiForWindow(hwnd) : Result<uint32_t>(0u);
  if (forDpi && dpi && *dpi > 0)
    (*forDpi)(&r, style, FALSE, exStyle, *dpi);
  else
    kAdjustWindowRectEx(&r, style, FALSE, exStyle);
  return {r.right - r.left, r.bottom - r.top};
}

// What the runtime's completion handlers deliver while the window is made.
struct Creation {
  // True after success and failure alike; finishStart() tells them apart by whether the controller
  // is set.
  bool done = false;
  Error error{""};
  ComPtr<Environment> env;
  ComPtr<Controller> controller;
  std::function<void()> onDone;  // on the window thread, once

  // The first outcome wins and later calls do nothing, so a failure reported both by a handler and
  // by the call that started it runs onDone once. The function is moved out before it runs, so the
  // creation no longer owns it.
  void finish() {
    if (done) return;
    done = true;
    if (auto f = std::move(onDone)) f();
  }
  void failWith(Error e) {
    if (done) return;
    error = std::move(e);
    finish();
  }
};

// Tasks for the window thread, with mu guarding the other three fields. While posted is true a
// wake message is under way and dispatch() sends no second one; closed is never taken back, and
// from then on new tasks are discarded.
struct TaskQueue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool posted = false;
  bool closed = false;
};

class Win32WebView final : public WebView {
 public:
  // The constructing thread is recorded as the window thread, so open() and run() must be called
  // on that same thread.
  explicit Win32WebView(const WebViewOptions& o)
      : options_(o), thread_(kGetCurrentThreadId()), anchor_(std::make_shared<Win32WebView*>(this)) {}

  // Clearing the anchor first cuts off the runtime's handlers. DestroyWindow then still reaches
  // teardown(), which goes through the window's user data and not the anchor. COM is released
  // last, after the browser's interfaces have been let go.
  ~Win32WebView() override {
    *anchor_ = nullptr;
    if (HWND h = hwnd_.load()) kDestroyWindow(h);
    // Needed when no window was ever made; otherwise teardown() has already closed the queue, and
    // closing it twice does no harm.
    closeQueue();
    if (comInitialized_) kCoUninitialize();
  }

  Status open(CreateEnvironmentInternalFn createEnvironment);

  void run() override {
    if (!hwnd_.load()) return;
    running_ = true;
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on an error; comparing with > 0 ends the loop for
    // both.
    while (kGetMessageW(&msg, nullptr, 0, 0) > 0) {
      kTranslateMessage(&msg);
      kDispatchMessageW(&msg);
    }
    running_ = false;
  }

  void destroy() override {
    HWND h = hwnd_.load();
    if (!h) return;
    // Windows lets only the thread that created a window destroy it. Other threads post WM_CLOSE,
    // which onMessage() leaves to DefWindowProcW, and that destroys the window on its own thread.
    if (kGetCurrentThreadId() == thread_)
      kDestroyWindow(h);
    else
      kPostMessageW(h, WM_CLOSE, 0, 0);
  }

  void dispatch(std::function<void()> task) override {
    std::lock_guard lock(queue_.mu);
    if (queue_.closed) return;
    queue_.tasks.push_back(std::move(task));
    // One message serves all tasks queued before it is handled. If posting fails, or there is no
    // window yet, posted stays false and the task waits until a later dispatch() tries again.
    // PostMessageW only queues, so holding the lock here cannot re-enter drainQueue().
    if (!queue_.posted) queue_.posted = postWake();
  }

  void* handle() override { return hwnd_.load(); }

  void setSize(int32_t width, int32_t height, bool fixed) override {
    HWND h = hwnd_.load();
    if (!h) return;
    auto style = static_cast<DWORD>(kGetWindowLongPtrW(h, GWL_STYLE));
    // The style is changed before the size is worked out, because outerSize() measures the frame
    // that goes with the new style. Width and height are those of the client area.
    if (fixed)
      style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    else
      style |= WS_THICKFRAME | WS_MAXIMIZEBOX;
    kSetWindowLongPtrW(h, GWL_STYLE, static_cast<LONG_PTR>(style));
    auto exStyle = static_cast<DWORD>(kGetWindowLongPtrW(h, GWL_EXSTYLE));
    SIZE s = outerSize(h, style, exStyle, width, height);
    // SWP_FRAMECHANGED makes Windows apply the new style bits to the frame; without it the old
    // frame could stay cached.
    kSetWindowPos(h, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

 protected:
  void showPage(const std::string& html) override {
    // Only one page is held back: a later call replaces an earlier one that has not been shown.
    if (pendingScripts_ > 0 || !view_) {
      // Start scripts take effect once the runtime has confirmed them (and a
      // browser started again has none until they are added anew).
      pendingPage_ = html;
      return;
    }
    navigate(html);
  }

  void runScript(const std::string& script) override {
    // A script for a missing browser is dropped, not kept for later; scripts that must survive a
    // restart go through addStartScript().
    if (!view_) return;
    auto w = wide(script);
    auto done = makeHandler<ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
    HRESULT hr = view_->vtbl->ExecuteScript(view_.get(), w.c_str(), done.get());
    if (hr < 0) log::printf("web view: script not run: HRESULT 0x%08x", static_cast<uint32_t>(hr));
  }

  void after(std::chrono::milliseconds pause, std::function<void()> task) override {
    HWND h = hwnd_.load();
    if (!h) return;
    // Ids count up from 1 and are not reused, so a late WM_TIMER of an old timer cannot start a
    // newer task.
    UINT_PTR id = ++lastTimer_;
    if (!kSetTimer(h, id, static_cast<UINT>(pause.count()), nullptr)) {
      log::line("web view: no timer for showing the page again");
      return;
    }
    // Storing the task after SetTimer is soon enough: WM_TIMER is delivered through this thread's
    // message loop, which cannot run in between.
    timers_[id] = std::move(task);
  }

  // No browser is kept for a page given up on (a browser process that
  // ended has none, and a renderer's error page would only offer a reload
  // the view refuses): the window says what happened instead. Later, not
  // inside the runtime's event that reported the loss.
  void showPageUnavailable() override {
    dispatch([this] {
      dropBrowser();
      showNotice();
    });
  }

  void addStartScript(const std::string& script) override {
    // The script is remembered even without a view, so that restartBrowser() can add it to the
    // next browser.
    startScripts_.push_back(script);
    if (!view_) return;
    // WebView2 runs a registered script only in documents created afterwards, so registering it
    // would not reach the page already open.
    addToView(script);
    evaluate(script);
  }

  std::string postFunction() const override {
    // The argument must be a string: onWebMessage() discards anything posted as an object.
    return "function (m) { window.chrome.webview.postMessage(m); }";
  }

 private:
  static LRESULT CALLBACK windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT onMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp);

  Status createWindow();
  void startBrowser(const std::shared_ptr<Creation>& creation);
  Status finishStart(Creation& creation);
  Status attach(ComPtr<Environment> env, ComPtr<Controller> controller);
  void onProcessFailed(ProcessFailedKind kind);
  Status keepToThePage();
  void onNavigationStarting(NavigationStartingEventArgs* args, bool frame);
  void restartBrowser();
  void addToView(const std::string& script);
  void dropBrowser();
  void onTimer(UINT_PTR id);
  void applySettings();
  void onWebMessage(WebMessageReceivedEventArgs* args);
  void startScriptAdded(HRESULT hr);
  void navigate(const std::string& html);
  void fitController();
  void showNotice();
  void placeNotice();
  void dropNoticeFont();
  void drainQueue();
  void closeQueue();
  void teardown();
  bool postWake() {
    HWND h = hwnd_.load();
    return h && kPostMessageW(h, kDispatchMsg, 0, 0);
  }

  WebViewOptions options_;
  DWORD thread_;
  // Handlers the runtime holds reach this object through the anchor, which
  // the destructor clears: a late callback finds nothing instead of freed
  // memory.
  std::shared_ptr<Win32WebView*> anchor_;
  std::atomic<HWND> hwnd_{nullptr};
  bool comInitialized_ = false;
  bool running_ = false;
  ComPtr<Environment> env_;
  ComPtr<Controller> controller_;
  ComPtr<CoreWebView2> view_;
  EventToken messageToken_{}, permissionToken_{}, failureToken_{};
  EventToken navigationToken_{}, frameNavigationToken_{}, newWindowToken_{};
  // Set just before NavigateToString, taken by the next navigation of the
  // main frame: the one navigation the view may make. What address the
  // runtime reports for a page given as text is not documented, so the page
  // is not recognised by it.
  bool ownNavigation_ = false;
  CreateEnvironmentInternalFn createEnvironment_ = nullptr;
  int pendingScripts_ = 0;
  std::optional<std::string> pendingPage_;
  std::vector<std::string> startScripts_;  // to add again to a browser started anew
  bool unresponsive_ = false;              // the renderer was reported stuck once
  int browser_ = 0;                        // counts the browsers started
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR lastTimer_ = 0;
  // The notice in place of a page given up on, and its font for noticeDpi_.
  HWND notice_ = nullptr;
  HFONT noticeFont_ = nullptr;
  UINT noticeDpi_ = 0;
  TaskQueue queue_;
};

Status Win32WebView::open(CreateEnvironmentInternalFn createEnvironment) {
  // WebView2 needs the window thread to be a single-threaded apartment.
  HRESULT hr = kCoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (hr < 0) return fail(comError("COM apartment", hr));
  // Set for every success code, including the one for an apartment that was already initialised,
  // since each successful CoInitializeEx needs its own CoUninitialize.
  comInitialized_ = true;
  createEnvironment_ = createEnvironment;

  if (auto st = createWindow(); !st) return st;

  // Shared with the handlers, which may still answer after this function has returned because the
  // window was closed.
  auto creation = std::make_shared<Creation>();
  startBrowser(creation);
  // The runtime answers through the window thread's messages.
  MSG msg;
  // Closing the window clears hwnd_ while a message is being dispatched, so the next check ends
  // the wait. As running_ is still false, no quit message is left behind.
  while (!creation->done && hwnd_.load()) {
    if (kGetMessageW(&msg, nullptr, 0, 0) <= 0) break;
    kTranslateMessage(&msg);
    kDispatchMessageW(&msg);
  }
  return finishStart(*creation);
}

// Starts two steps in a row: the environment, then from its handler the controller for this
// window. Every path ends in creation's finish() or failWith(), and the handlers return S_OK
// because the error travels there. It may fail before returning, so onDone must be set beforehand.
void Win32WebView::startBrowser(const std::shared_ptr<Creation>& creation) {
  HWND parent = hwnd_.load();
  auto envDone = makeHandler<EnvironmentCompletedHandler>([creation, parent](HRESULT hr, Environment* env) {
    if (hr < 0 || !env) {
      // A success code without an object is reported as E_POINTER, so that the message does not
      // show a success value as the error.
      creation->failWith(comError("WebView2 environment", hr < 0 ? hr : E_POINTER));
      return S_OK;
    }
    creation->env = ComPtr<Environment>::share(env);
    auto controllerDone = makeHandler<ControllerCompletedHandler>([creation](HRESULT hr, Controller* c) {
      if (hr < 0 || !c) {
        creation->failWith(comError("WebView2 controller", hr < 0 ? hr : E_POINTER));
        return S_OK;
      }
      creation->controller = ComPtr<Controller>::share(c);
      creation->finish();
      return S_OK;
    });
    HRESULT r = env->vtbl->CreateCoreWebView2Controller(env, parent, controllerDone.get());
    if (r < 0) creation->failWith(comError("WebView2 controller", r));
    return S_OK;
  });

  auto folder = wide(options_.dataFolder);
  HRESULT hr = createEnvironment_(TRUE, 0, folder.empty() ? nullptr : folder.c_str(), nullptr, envDone.get());
  if (hr < 0) creation->failWith(comError("WebView2 environment", hr));
}

// Turns the outcome of a start into a working view, for the first browser and for later ones.
Status Win32WebView::finishStart(Creation& creation) {
  constexpr const char* kClosedEarly = "WebView2: the window was closed before the browser started";
  if (!creation.done) return fail(kClosedEarly);
  if (!creation.controller) return fail(creation.error);
  if (!hwnd_.load()) {
    // The window went away while the controller was being made. It was never stored in
    // controller_, so dropBrowser() could not close it; that has to happen here.
    creation.controller->vtbl->Close(creation.controller.get());
    return fail(kClosedEarly);
  }
  return attach(std::move(creation.env), std::move(creation.controller));
}

// Decides whether a failure costs the page. For a stuck renderer, the first report is only logged
// and the second gives the page up and clears the flag, so a third counts as a first again. A
// message from the page in between also clears it.
void Win32WebView::onProcessFailed(ProcessFailedKind kind) {
  switch (kind) {
    case kRenderProcessExited:
      unresponsive_ = false;
      pageLost("the page's renderer ended");
      return;
    case kRenderProcessUnresponsive:
      // Reported again and again while the renderer stays stuck; a long
      // script may finish by itself, so only a second report counts.
      if (!unresponsive_) {
        unresponsive_ = true;
        log::line("web view: the page's renderer does not respond");
        return;
      }
      unresponsive_ = false;
      pageLost("the page's renderer still does not respond");
      return;
    case kBrowserProcessExited:
      unresponsive_ = false;
      // The controller is closed for good: only a new browser shows the page.
      pageLost("the browser process ended", [this] { restartBrowser(); });
      return;
    default:
      log::printf("web view: a helper process of the browser ended (kind %d); the browser starts it again",
                  static_cast<int>(kind));
      return;
  }
}

void Win32WebView::restartBrowser() {
  // The old browser goes first: dropBrowser() raises browser_, so its late script confirmations
  // are not counted against the new one.
  dropBrowser();
  auto creation = std::make_shared<Creation>();
  // The runtime's handlers hold the creation until they have answered.
  creation->onDone = [anchor = anchor_, weak = std::weak_ptr<Creation>(creation)] {
    Win32WebView* self = *anchor;
    auto creation = weak.lock();
    if (!self || !creation) return;
    if (auto st = self->finishStart(*creation); !st) {
      self->pageLost(strf("the browser did not start again: %v", st.error()), [self] { self->restartBrowser(); });
      return;
    }
    log::line("web view: the browser started again");
    // This uses addToView() and not addStartScript(), which would append to startScripts_ during
    // the loop over it. With two scripts, pendingScripts_ is 2 and the page below waits for both
    // answers.
    for (const auto& script : self->startScripts_) self->addToView(script);
    self->showPage(self->keptPage());
  };
  startBrowser(creation);
}

Status Win32WebView::createWindow() {
  HINSTANCE instance = kGetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = &windowProc;
  wc.hInstance = instance;
  // LR_SHARED leaves the cursor, and the icons below, owned by the system, so they are not
  // destroyed here.
  wc.hCursor = static_cast<HCURSOR>(kLoadImageW(nullptr, MAKEINTRESOURCEW(32512), IMAGE_CURSOR, 0, 0, LR_SHARED));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kClassName;
  if (options_.iconId > 0) {
    auto id = MAKEINTRESOURCEW(options_.iconId);
    wc.hIcon = static_cast<HICON>(kLoadImageW(instance, id, IMAGE_ICON, kGetSystemMetrics(SM_CXICON),
                                              kGetSystemMetrics(SM_CYICON), LR_SHARED));
    wc.hIconSm = static_cast<HICON>(kLoadImageW(instance, id, IMAGE_ICON, kGetSystemMetrics(SM_CXSMICON),
                                                kGetSystemMetrics(SM_CYSMICON), LR_SHARED));
  }
  auto le = sys::lastError();
  if (!kRegisterClassExW(&wc)) {
    uint32_t code = le.get();
    // The class is not unregistered here, so a further window in this process finds it in place
    // and uses it as first registered, icons included.
    if (code != ERROR_CLASS_ALREADY_EXISTS) return fail(errorf("window class: %w", Error::system(code)));
  }

  DWORD style = WS_OVERLAPPEDWINDOW;
  int width = options_.width > 0 ? options_.width : CW_USEDEFAULT;
  int height = options_.height > 0 ? options_.height : CW_USEDEFAULT;
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (options_.width > 0 && options_.height > 0) {
    SIZE s = outerSize(nullptr, style, 0, options_.width, options_.height);
    width = s.cx, height = s.cy;
    if (auto area = sys::systemWorkArea(); options_.center && area) {
      x = area->Left + (area->width() - width) / 2;
      // A window taller than the work area would start above it: with Top 0, area height 1040 and
      // window height 1100, the middle gives -30. Taking the larger value keeps the title bar on
      // screen.
      y = std::max(area->Top, area->Top + (area->height() - height) / 2);
    }
  }
  auto title = wide(options_.title);
  // The last argument comes back in WM_NCCREATE, where windowProc() ties the window to this object
  // before CreateWindowExW returns.
  HWND h = kCreateWindowExW(0, kClassName, title.c_str(), style, x, y, width, height, nullptr, nullptr, instance, this);
  if (!h) return fail(errorf("window: %w", Error::system(le.get())));
  kShowWindow(h, SW_SHOW);
  kUpdateWindow(h);
  return {};
}

Status Win32WebView::attach(ComPtr<Environment> env, ComPtr<Controller> controller) {
  env_ = std::move(env);
  controller_ = std::move(controller);
  HRESULT hr = controller_->vtbl->get_CoreWebView2(controller_.get(), view_.out());
  if (hr < 0 || !view_) return fail(comError("WebView2 view", hr < 0 ? hr : E_POINTER));
  applySettings();

  auto received = makeHandler<WebMessageReceivedEventHandler>(
      [anchor = anchor_](CoreWebView2*, WebMessageReceivedEventArgs* args) {
        if (Win32WebView* self = *anchor; self && args) self->onWebMessage(args);
        return S_OK;
      });
  hr = view_->vtbl->add_WebMessageReceived(view_.get(), received.get(), &messageToken_);
  if (hr < 0) return fail(comError("WebView2 messages", hr));

  // The page asks for nothing (camera, location, notifications…): refuse all.
  auto permission = makeHandler<PermissionRequestedEventHandler>([](CoreWebView2*, PermissionRequestedEventArgs* args) {
    if (args) args->vtbl->put_State(args, kPermissionDeny);
    return S_OK;
  });
  hr = view_->vtbl->add_PermissionRequested(view_.get(), permission.get(), &permissionToken_);
  if (hr < 0) return fail(comError("WebView2 permissions", hr));

  auto failed = makeHandler<ProcessFailedEventHandler>([anchor = anchor_](CoreWebView2*, ProcessFailedEventArgs* args) {
    ProcessFailedKind kind = kUnknownProcessExited;
    if (!args || args->vtbl->get_ProcessFailedKind(args, &kind) < 0) return S_OK;
    if (Win32WebView* self = *anchor) self->onProcessFailed(kind);
    return S_OK;
  });
  hr = view_->vtbl->add_ProcessFailed(view_.get(), failed.get(), &failureToken_);
  if (hr < 0) return fail(comError("WebView2 process failures", hr));
  if (auto st = keepToThePage(); !st) return st;

  fitController();
  controller_->vtbl->put_IsVisible(controller_.get(), TRUE);
  if (options_.autoFocus) controller_->vtbl->MoveFocus(controller_.get(), kMoveFocusProgrammatic);
  return {};
}

// The view shows the page and nothing else: no other navigation, of the page
// or of a frame in it, no new windows, no links or files dropped onto it. A
// view that left the page would still hold the bridge's functions.
Status Win32WebView::keepToThePage() {
  auto navigation = [anchor = anchor_](bool frame) {
    return makeHandler<NavigationStartingEventHandler>([anchor, frame](CoreWebView2*, NavigationStartingEventArgs* args) {
      if (!args) return S_OK;
      if (Win32WebView* self = *anchor)
        self->onNavigationStarting(args, frame);
      else
        args->vtbl->put_Cancel(args, TRUE);
      return S_OK;
    });
  };
  HRESULT hr = view_->vtbl->add_NavigationStarting(view_.get(), navigation(false).get(), &navigationToken_);
  if (hr < 0) return fail(comError("WebView2 navigations", hr));
  hr = view_->vtbl->add_FrameNavigationStarting(view_.get(), navigation(true).get(), &frameNavigationToken_);
  if (hr < 0) return fail(comError("WebView2 frame navigations", hr));

  // Handled without a window of ours: no window opens.
  auto newWindow = makeHandler<NewWindowRequestedEventHandler>([](CoreWebView2*, NewWindowRequestedEventArgs* args) {
    if (!args) return S_OK;
    args->vtbl->put_Handled(args, TRUE);
    LPWSTR uri = nullptr;
    if (args->vtbl->get_Uri(args, &uri) >= 0) log::printf("web view: a new window for %s refused", shortUri(takeString(uri)));
    return S_OK;
  });
  hr = view_->vtbl->add_NewWindowRequested(view_.get(), newWindow.get(), &newWindowToken_);
  if (hr < 0) return fail(comError("WebView2 new windows", hr));

  // Runtimes before Controller4 take drops; the navigation handler then
  // still keeps a dropped link or file from replacing the page.
  auto c4 = controller_.query<Controller>(kIidController4);
  if (!c4 || c4->vtbl->put_AllowExternalDrop(c4.get(), FALSE) < 0)
    log::line("web view: this runtime cannot refuse dropped links and files; navigations to them are stopped");
  return {};
}

void Win32WebView::onNavigationStarting(NavigationStartingEventArgs* args, bool frame) {
  if (!frame && ownNavigation_) {
    ownNavigation_ = false;
    return;
  }
  args->vtbl->put_Cancel(args, TRUE);
  LPWSTR uri = nullptr;
  if (args->vtbl->get_Uri(args, &uri) >= 0)
    log::printf("web view: %s to %s stopped", frame ? "a frame's navigation" : "a navigation away from the page",
                shortUri(takeString(uri)));
}

void Win32WebView::applySettings() {
  ComPtr<Settings> s;
  // Missing settings do not stop the start; the page then runs with the runtime's defaults.
  if (view_->vtbl->get_Settings(view_.get(), s.out()) < 0 || !s) {
    log::line("web view: no settings");
    return;
  }
  BOOL debug = options_.debug ? TRUE : FALSE;
  s->vtbl->put_IsScriptEnabled(s.get(), TRUE);
  s->vtbl->put_IsWebMessageEnabled(s.get(), TRUE);
  s->vtbl->put_AreDefaultScriptDialogsEnabled(s.get(), TRUE);
  s->vtbl->put_IsStatusBarEnabled(s.get(), FALSE);
  s->vtbl->put_AreDevToolsEnabled(s.get(), debug);
  s->vtbl->put_AreDefaultContextMenusEnabled(s.get(), debug);
  s->vtbl->put_AreHostObjectsAllowed(s.get(), FALSE);
  s->vtbl->put_IsZoomControlEnabled(s.get(), FALSE);
  // The runtime's own error page, for the moment a renderer has ended.
  s->vtbl->put_IsBuiltInErrorPageEnabled(s.get(), TRUE);
  // Reload, find, print and the like belong to a browser, not to this
  // window; runtimes before Settings3 keep them.
  if (auto s3 = s.query<Settings>(kIidSettings3)) s3->vtbl->put_AreBrowserAcceleratorKeysEnabled(s3.get(), debug);
}

void Win32WebView::onWebMessage(WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  if (args->vtbl->get_Source(args, &source) < 0) return;
  // takeString() frees the address whether or not it matches. Messages from any other document are
  // dropped before their text is read.
  if (takeString(source) != kPageSource) return;
  LPWSTR text = nullptr;
  // A message that is not a text (posted as an object) fails here.
  if (args->vtbl->TryGetWebMessageAsString(args, &text) < 0 || !text) return;
  unresponsive_ = false;  // it answers again
  pageMessage(takeString(text));
}

void Win32WebView::addToView(const std::string& script) {
  auto w = wide(script);
  // A confirmation from a browser that is gone since counts for nothing.
  auto added = makeHandler<AddScriptCompletedHandler>([anchor = anchor_, browser = browser_](HRESULT hr, LPCWSTR) {
    if (Win32WebView* self = *anchor; self && self->browser_ == browser) self->startScriptAdded(hr);
    return S_OK;
  });
  // Counted before the call, so that the confirmation and the direct call on failure both take off
  // what was added here. The caller must have checked view_.
  ++pendingScripts_;
  HRESULT hr = view_->vtbl->AddScriptToExecuteOnDocumentCreated(view_.get(), w.c_str(), added.get());
  if (hr < 0) startScriptAdded(hr);
}

void Win32WebView::startScriptAdded(HRESULT hr) {
  if (hr < 0) log::printf("web view: start script not added: HRESULT 0x%08x", static_cast<uint32_t>(hr));
  // A script that failed counts as answered too, so it cannot hold the page back for ever. With
  // two scripts the first answer leaves 1 and returns; the second reaches 0 and shows the page, if
  // one is waiting.
  if (--pendingScripts_ > 0 || !pendingPage_) return;
  std::string html = std::move(*pendingPage_);
  pendingPage_.reset();
  navigate(html);
}

void Win32WebView::navigate(const std::string& html) {
  if (!view_) return;
  auto w = wide(html);
  ownNavigation_ = true;
  HRESULT hr = view_->vtbl->NavigateToString(view_.get(), w.c_str());
  if (hr < 0) {
    ownNavigation_ = false;
    log::printf("web view: page not shown: HRESULT 0x%08x", static_cast<uint32_t>(hr));
  }
}

void Win32WebView::fitController() {
  HWND h = hwnd_.load();
  // Called from WM_SIZE, which can arrive before there is a browser or after it has gone; it then
  // does nothing.
  if (!controller_ || !h) return;
  RECT r{};
  kGetClientRect(h, &r);
  controller_->vtbl->put_Bounds(controller_.get(), r);
}

void Win32WebView::showNotice() {
  HWND h = hwnd_.load();
  if (!h || notice_) return;
  auto text = wide(kPageUnavailable);
  auto le = sys::lastError();
  notice_ = kCreateWindowExW(0, L"STATIC", text.c_str(), WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 0, 0, 0, 0,
                             h, nullptr, kGetModuleHandleW(nullptr), nullptr);
  if (!notice_) {
    log::printf("web view: the page cannot be shown, and the window cannot say so: %v", Error::system(le.get()));
    return;
  }
  placeNotice();
  log::line("web view: the window says that the page cannot be shown");
}

// Fills the client area but for the margins, from a quarter of its height,
// in the system's message font for the window's DPI.
void Win32WebView::placeNotice() {
  HWND h = hwnd_.load();
  if (!h || !notice_) return;
  auto dpi = sys::getDpiForWindow(h);
  UINT now = dpi && *dpi > 0 ? *dpi : 96;
  if (now != noticeDpi_) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    auto forDpi = kSystemParametersInfoForDpi.find();
    BOOL ok = forDpi ? (*forDpi)(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, now)
                     : kSystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    if (HFONT font = ok ? kCreateFontIndirectW(&metrics.lfMessageFont) : nullptr) {
      kSendMessageW(notice_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
      dropNoticeFont();
      noticeFont_ = font;
      noticeDpi_ = now;
    }
  }
  RECT r{};
  kGetClientRect(h, &r);
  int margin = kNoticeMargin * static_cast<int>(now) / 96;
  int top = (r.bottom - r.top) / 4;
  kMoveWindow(notice_, margin, top, std::max(0, int(r.right) - 2 * margin), std::max(0, int(r.bottom) - top - margin),
              TRUE);
}

void Win32WebView::dropNoticeFont() {
  if (noticeFont_) kDeleteObject(noticeFont_);
  noticeFont_ = nullptr;
}

void Win32WebView::drainQueue() {
  // Runs what was queued when the message was posted; tasks queued meanwhile
  // wait for the next message, so a stream of pushes cannot starve the
  // window's own input.
  std::deque<std::function<void()>> batch;
  {
    // The lock covers only the swap. A task may call dispatch(), which takes the same
    // non-recursive mutex and would deadlock if it were held while tasks run.
    std::lock_guard lock(queue_.mu);
    batch.swap(queue_.tasks);
  }
  for (auto& task : batch) {
    // A task may close the window; the rest of the batch is then discarded.
    if (!hwnd_.load()) break;
    task();
  }
  std::lock_guard lock(queue_.mu);
  // posted stays true while the batch runs, so tasks that queue more send no message themselves.
  // The single wake for them is sent here, or posted becomes false and the next dispatch() sends
  // one.
  queue_.posted = !queue_.closed && !queue_.tasks.empty() && postWake();
}

void Win32WebView::closeQueue() {
  // Declared before the lock and so destroyed after it is released: whatever the tasks captured is
  // destroyed without the mutex held, and may itself call dispatch().
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue_.mu);
  queue_.closed = true;
  dropped.swap(queue_.tasks);
}

void Win32WebView::teardown() {
  closeQueue();
  timers_.clear();  // the window's timers end with it
  dropBrowser();
}

void Win32WebView::dropBrowser() {
  ++browser_;
  pendingScripts_ = 0;
  if (view_) {
    view_->vtbl->remove_WebMessageReceived(view_.get(), messageToken_);
    view_->vtbl->remove_PermissionRequested(view_.get(), permissionToken_);
    view_->vtbl->remove_ProcessFailed(view_.get(), failureToken_);
    view_->vtbl->remove_NavigationStarting(view_.get(), navigationToken_);
    view_->vtbl->remove_FrameNavigationStarting(view_.get(), frameNavigationToken_);
    view_->vtbl->remove_NewWindowRequested(view_.get(), newWindowToken_);
  }
  ownNavigation_ = false;
  if (controller_) controller_->vtbl->Close(controller_.get());
  view_.reset();
  controller_.reset();
  env_.reset();
}

void Win32WebView::onTimer(UINT_PTR id) {
  // Windows timers repeat until killed; this makes each one fire once.
  if (HWND h = hwnd_.load()) kKillTimer(h, id);
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  // The task is moved out and its entry erased before it runs, because it may call after() and
  // change the map.
  auto task = std::move(it->second);
  timers_.erase(it);
  task();
}

LRESULT CALLBACK Win32WebView::windowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    kSetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    // Stored here because CreateWindowExW sends more messages, such as WM_SIZE, before it returns
    // the handle.
    static_cast<Win32WebView*>(cs->lpCreateParams)->hwnd_.store(h);
  }
  auto* self = reinterpret_cast<Win32WebView*>(kGetWindowLongPtrW(h, GWLP_USERDATA));
  // Messages before WM_NCCREATE and after WM_DESTROY find no object and get the default handling.
  if (!self) return kDefWindowProcW(h, msg, wp, lp);
  return self->onMessage(h, msg, wp, lp);
}

LRESULT Win32WebView::onMessage(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kDispatchMsg:
      drainQueue();
      return 0;
    case WM_TIMER:
      onTimer(wp);
      return 0;
    case WM_SIZE:
      // A minimised page need not render.
      if (controller_) controller_->vtbl->put_IsVisible(controller_.get(), wp == SIZE_MINIMIZED ? FALSE : TRUE);
      fitController();
      if (wp != SIZE_MINIMIZED) placeNotice();
      break;
    case WM_CTLCOLORSTATIC:
      // The notice on the window's own background.
      if (reinterpret_cast<HWND>(lp) == notice_) {
        auto dc = reinterpret_cast<HDC>(wp);
        kSetTextColor(dc, kGetSysColor(COLOR_WINDOWTEXT));
        kSetBkColor(dc, kGetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(kGetSysColorBrush(COLOR_WINDOW));
      }
      break;
    case WM_MOVE:
      // Popups the browser places (menus, input method windows) follow.
      if (controller_) controller_->vtbl->NotifyParentWindowPositionChanged(controller_.get());
      break;
    case WM_SETFOCUS:
      // Activating the window hands the keyboard to the page.
      if (options_.autoFocus && controller_) controller_->vtbl->MoveFocus(controller_.get(), kMoveFocusProgrammatic);
      break;
    case WM_DPICHANGED: {
      auto* r = reinterpret_cast<const RECT*>(lp);
      kSetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                    SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_ENDSESSION:
      // The session ends, or an installer's Restart Manager needs the
      // program's files (ENDSESSION_CLOSEAPP): close as the user would, so
      // that the program stops its tunnel and ends.
      if (wp) kDestroyWindow(h);
      return 0;
    case WM_DESTROY:
      teardown();
      // The notice, a child, goes with the window; its font does not.
      notice_ = nullptr;
      dropNoticeFont();
      kSetWindowLongPtrW(h, GWLP_USERDATA, 0);
      hwnd_.store(nullptr);
      if (running_) kPostQuitMessage(0);
      return 0;
  }
  return kDefWindowProcW(h, msg, wp, lp);
}

}  // namespace

Result<std::unique_ptr<WebView>> createWebView2Window(const WebViewOptions& options,
                                                      const webview2::RuntimeSearch& search) {
  // The runtime is found and loaded before the window is made, so a machine without a usable one
  // gets an error and no window flashes up.
  auto runtime = webview2::findRuntime(search);
  if (!runtime) return fail(runtime.error());
  auto create = webview2::loadRuntime(*runtime);
  if (!create) return fail(create.error());
  log::printf("web view: WebView2 runtime %s", runtime->version);

  auto host = std::make_unique<Win32WebView>(options);
  // On failure the host is destroyed on return, which takes down the window and whatever part of
  // the browser had started.
  if (auto st = host->open(*create); !st) return fail(st.error());
  return std::unique_ptr<WebView>(std::move(host));
}

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options) {
  return createWebView2Window(options, {});
}

}  // namespace tv::shell
