// A stand-in for the WebView2 runtime's library (EmbeddedBrowserWebView.dll),
// for the host's tests under Wine, where no runtime exists. It implements the
// environment, controller, view and settings interfaces the host uses, keeps
// a log of every call, answers asynchronously through its own message window
// as the runtime does, and counts its live objects and the host's handlers it
// holds, so that a test can see every reference given back.
//
// Start scripts take effect once confirmed, and a confirmation may come
// late, after later calls (StandinConfirmLate): a view's document has the
// scripts confirmed before its navigation started. Given a script of page
// calls (see page.h), the page is a scripted one that speaks to the host as
// the real page does.
//
// Test hooks (exported): StandinCalls, StandinReset, StandinFail,
// StandinPostWebMessage, StandinPostWebMessageObject, StandinOnScript,
// StandinOnCall, StandinProcessFailed, StandinRequestPermission,
// StandinNavigate, StandinRequestNewWindow, StandinWithoutSettings3,
// StandinWithoutController4, StandinConfirmLate, StandinConfirmScripts,
// StandinLiveObjects, StandinHeldHandlers.
#include <objbase.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "page.h"
#include "shell/webview2_abi.h"

namespace {

using namespace tv::webview2;

std::mutex mu;
std::vector<std::string> calls;
std::string failStep;
std::atomic<long> liveObjects{0}, heldHandlers{0};
void (*onScript)(const char*) = nullptr;
void (*onCall)(const char*) = nullptr;
bool withoutSettings3 = false;  // an older runtime
bool withoutController4 = false;  // a runtime from before external drops could be refused
bool confirmLate = false;  // start scripts are confirmed only when the test says
std::vector<std::function<void()>> heldConfirmations;
HWND hostWindow = nullptr;  // the parent of the last controller

// Converts in two passes. The length -1 makes Windows count the terminating zero too: for "abc"
// the first call gives n = 4, the string is sized to 3, and the second call writes 4 bytes, the
// last one landing on the string's own terminator. A null input or a failed conversion (n = 0)
// gives an empty string.
std::string utf8(LPCWSTR s) {
  std::string out;
  if (!s) return out;
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  out.resize(n > 0 ? n - 1 : 0);
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Strings handed out through COM out-parameters are freed by the receiver with CoTaskMemFree, so
// the copy must come from CoTaskMemAlloc and not from new or malloc. The extra element is for the
// terminating zero. The result is null when the allocation fails.
LPWSTR dup(const std::wstring& s) {
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (p) wcscpy(p, s.c_str());
  return p;
}

// Logs the call first and tells the test's callback second, so the callback already finds this
// call in the log. The inner block ends the lock before onCall runs; otherwise a callback that
// calls StandinCalls or StandinFail would deadlock.
void record(std::string call) {
  {
    std::lock_guard lock(mu);
    calls.push_back(call);
  }
  if (onCall) onCall(call.c_str());
}

// Callers ask this when the request comes in and carry the result into their queued answer, so a
// StandinFail or StandinReset made in between does not change an answer already on its way.
bool failing(const char* step) {
  std::lock_guard lock(mu);
  return failStep == step;
}

// ---- answers through the window thread's messages -------------------------
constexpr UINT kRun = WM_APP + 7;
// Created by the first call of later and kept from then on; StandinReset leaves it alone. The
// thread that made it is the one on which all queued tasks run.
HWND messageWindow = nullptr;

LRESULT CALLBACK messageProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRun) {
    // The message owns a heap-allocated task. Deleting it after the run also destroys what the
    // task captured, which is where a queued answer gives back its reference to the host's
    // handler.
    auto* task = reinterpret_cast<std::function<void()>*>(lp);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

// Queues a task so that it runs only when the window thread pumps messages, after the call that
// queued it has returned. Windows delivers a window's messages on the thread that created it, so
// the first call must come from the thread that runs the host's message loop. Tasks run in the
// order they were posted.
void later(std::function<void()> task) {
  if (!messageWindow) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = messageProc;
    wc.lpszClassName = L"TavrinTest.WebView2Standin";
    RegisterClassW(&wc);
    // HWND_MESSAGE makes a message-only window: it is not visible, is not enumerated and receives
    // no broadcasts, so it does not disturb tests that look for the host's own window.
    messageWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  // The task moves to the heap because PostMessageW carries only a pointer-sized value;
  // messageProc takes ownership of it.
  PostMessageW(messageWindow, kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

// A reference to one of the host's handlers.
template <class I>
struct Held {
  I* p = nullptr;
  Held() = default;
  explicit Held(I* h) : p(h) {
    if (p) {
      p->vtbl->AddRef(p);
      heldHandlers++;
    }
  }
  // Copying takes a reference of its own. std::function needs a copyable target, so the lambdas
  // that capture a Held pass through here: the count goes from 1 to 2 and returns to 1 when the
  // temporary lambda dies.
  Held(const Held& o) : Held(o.p) {}
  Held& operator=(const Held&) = delete;
  // Holds `h` instead of what it held.
  void hold(I* h) {
    // The new reference is taken before the old one is dropped: after the swap `next` owns the old
    // pointer and releases it at the end of the scope. Holding the same handler again therefore
    // cannot free it on the way. A null `h` just empties the slot.
    Held next(h);
    std::swap(p, next.p);
  }
  ~Held() { reset(); }
  void reset() {
    // The pointer is cleared before Release runs, so code reached from the handler's Release finds
    // the slot empty and cannot release it twice. A reset of an empty slot does nothing, which
    // lets letGo run more than once.
    if (I* old = std::exchange(p, nullptr)) {
      old->vtbl->Release(old);
      heldHandlers--;
    }
  }
};

// ---- our objects -----------------------------------------------------------
// Each object is its interface pointer (first member) and a count; the last
// Release frees it.
template <class T>
T* self(typename T::Iface* i) {
  // The cast holds only while the interface is at offset zero of the object. A virtual method or
  // destructor in Counted or a derived type would put a hidden pointer in front of it and break
  // every call from the host.
  return reinterpret_cast<T*>(i);
}

template <class T>
HRESULT STDMETHODCALLTYPE queryInterface(typename T::Iface* i, const Iid* iid, void** out) {
  if (!out) return E_POINTER;
  // Each object has a single interface pointer, so IUnknown and every interface it answers to
  // yield the same address, as COM identity requires. Success adds a reference that the caller
  // must release; a refusal leaves the count alone and sets the result to null.
  if (*iid == kIidUnknown || T::answers(*iid)) {
    self<T>(i)->refs++;
    *out = i;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class T>
ULONG STDMETHODCALLTYPE addRef(typename T::Iface* i) {
  return ++self<T>(i)->refs;
}
template <class T>
ULONG STDMETHODCALLTYPE release(typename T::Iface* i) {
  // The result of the atomic decrement is kept in a local: only one caller can see zero, and the
  // object must not be read after the delete. Deleting through T runs the derived destructor,
  // which matters because the destructors are not virtual.
  ULONG left = --self<T>(i)->refs;
  if (left == 0) delete self<T>(i);
  return left;
}
#define TV_UNKNOWN_OF(T) .QueryInterface = queryInterface<T>, .AddRef = addRef<T>, .Release = release<T>

template <class I>
struct Counted {
  using Iface = I;
  I iface;
  // Starts at 1, the creator's own reference. The creator either hands it to the host, as
  // get_Settings does, or releases it once the host's handler has returned.
  std::atomic<ULONG> refs{1};
  explicit Counted(const std::remove_const_t<std::remove_pointer_t<decltype(I::vtbl)>>* v) : iface{v} { liveObjects++; }
  ~Counted() { liveObjects--; }
};

// Builds the log line for a setting; BOOL is an int, so put_IsStatusBarEnabled with FALSE is
// logged as "Settings.put_IsStatusBarEnabled 0".
void put(const char* what, BOOL v) { record(std::string("Settings.") + what + " " + std::to_string(v)); }

struct SettingsObj : Counted<Settings> {
  static const SettingsVtbl kVtbl;
  // The flag is read at each query, so StandinWithoutSettings3 also affects settings objects that
  // already exist. Both interfaces share one table, which holds the later methods in either case.
  static bool answers(const Iid& iid) { return iid == kIidSettings || (iid == kIidSettings3 && !withoutSettings3); }
  SettingsObj() : Counted(&kVtbl) {}
};
// The name serves twice: as the table entry and, turned into text, as the name in the log. The
// lambda captures nothing, which is what lets it convert to a plain function pointer.
#define TV_PUT(name) \
  .name = [](Settings*, BOOL v) -> HRESULT { put(#name, v); return S_OK; }
const SettingsVtbl SettingsObj::kVtbl{
    TV_UNKNOWN_OF(SettingsObj),
    TV_PUT(put_IsScriptEnabled),
    TV_PUT(put_IsWebMessageEnabled),
    TV_PUT(put_AreDefaultScriptDialogsEnabled),
    TV_PUT(put_IsStatusBarEnabled),
    TV_PUT(put_AreDevToolsEnabled),
    TV_PUT(put_AreDefaultContextMenusEnabled),
    TV_PUT(put_AreHostObjectsAllowed),
    TV_PUT(put_IsZoomControlEnabled),
    TV_PUT(put_IsBuiltInErrorPageEnabled),
    TV_PUT(put_AreBrowserAcceleratorKeysEnabled),
};
#undef TV_PUT

struct ArgsObj : Counted<WebMessageReceivedEventArgs> {
  static const WebMessageReceivedEventArgsVtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidWebMessageReceivedEventArgs; }
  ArgsObj(std::wstring s, std::wstring t, bool o) : Counted(&kVtbl), source(std::move(s)), text(std::move(t)), object(o) {}
  std::wstring source, text;
  bool object;  // posted as an object (JSON), not as a text
};
const WebMessageReceivedEventArgsVtbl ArgsObj::kVtbl{
    TV_UNKNOWN_OF(ArgsObj),
    .get_Source = [](WebMessageReceivedEventArgs* a, LPWSTR* out) -> HRESULT {
      *out = dup(self<ArgsObj>(a)->source);
      return S_OK;
    },
    .get_WebMessageAsJson = [](WebMessageReceivedEventArgs* a, LPWSTR* out) -> HRESULT {
      *out = dup(self<ArgsObj>(a)->text);
      return S_OK;
    },
    .TryGetWebMessageAsString = [](WebMessageReceivedEventArgs* a, LPWSTR* out) -> HRESULT {
      // The runtime's answer for a message posted as an object, not a text.
      if (self<ArgsObj>(a)->object) {
        *out = nullptr;
        return E_INVALIDARG;
      }
      *out = dup(self<ArgsObj>(a)->text);
      return S_OK;
    },
};

// The host's decision must be made before its handler returns, because StandinRequestPermission
// reads the state right after Invoke and there is no deferral to extend the wait.
struct PermissionArgsObj : Counted<PermissionRequestedEventArgs> {
  static const PermissionRequestedEventArgsVtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidPermissionRequestedEventArgs; }
  explicit PermissionArgsObj(int32_t k) : Counted(&kVtbl), kind(k) {}
  int32_t kind;
  // Stays at the default when the handler never calls put_State, so the log tells an undecided
  // request from an allowed or denied one.
  PermissionState state = kPermissionDefault;
};
const PermissionRequestedEventArgsVtbl PermissionArgsObj::kVtbl{
    TV_UNKNOWN_OF(PermissionArgsObj),
    .get_Uri = [](PermissionRequestedEventArgs*, LPWSTR* out) -> HRESULT {
      *out = dup(L"about:blank");
      return S_OK;
    },
    .get_PermissionKind = [](PermissionRequestedEventArgs* a, int32_t* out) -> HRESULT {
      *out = self<PermissionArgsObj>(a)->kind;
      return S_OK;
    },
    .get_IsUserInitiated = [](PermissionRequestedEventArgs*, BOOL* out) -> HRESULT {
      *out = TRUE;
      return S_OK;
    },
    .get_State = [](PermissionRequestedEventArgs* a, PermissionState* out) -> HRESULT {
      *out = self<PermissionArgsObj>(a)->state;
      return S_OK;
    },
    .put_State = [](PermissionRequestedEventArgs* a, PermissionState v) -> HRESULT {
      self<PermissionArgsObj>(a)->state = v;
      return S_OK;
    },
    .GetDeferral = nullptr,
};

struct FailureArgsObj : Counted<ProcessFailedEventArgs> {
  static const ProcessFailedEventArgsVtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidProcessFailedEventArgs; }
  explicit FailureArgsObj(int32_t k) : Counted(&kVtbl), kind(k) {}
  int32_t kind;
};
const ProcessFailedEventArgsVtbl FailureArgsObj::kVtbl{
    TV_UNKNOWN_OF(FailureArgsObj),
    .get_ProcessFailedKind = [](ProcessFailedEventArgs* a, ProcessFailedKind* out) -> HRESULT {
      *out = static_cast<ProcessFailedKind>(self<FailureArgsObj>(a)->kind);
      return S_OK;
    },
};

struct NavigationArgsObj : Counted<NavigationStartingEventArgs> {
  static const NavigationStartingEventArgsVtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidNavigationStartingEventArgs; }
  NavigationArgsObj(std::wstring u, UINT64 i) : Counted(&kVtbl), uri(std::move(u)), id(i) {}
  std::wstring uri;
  UINT64 id;
  BOOL cancel = FALSE;
};
const NavigationStartingEventArgsVtbl NavigationArgsObj::kVtbl{
    TV_UNKNOWN_OF(NavigationArgsObj),
    .get_Uri = [](NavigationStartingEventArgs* a, LPWSTR* out) -> HRESULT {
      *out = dup(self<NavigationArgsObj>(a)->uri);
      return S_OK;
    },
    .get_IsUserInitiated = [](NavigationStartingEventArgs*, BOOL* out) -> HRESULT {
      *out = FALSE;
      return S_OK;
    },
    .get_IsRedirected = [](NavigationStartingEventArgs*, BOOL* out) -> HRESULT {
      *out = FALSE;
      return S_OK;
    },
    .get_RequestHeaders = nullptr,
    .get_Cancel = [](NavigationStartingEventArgs* a, BOOL* out) -> HRESULT {
      *out = self<NavigationArgsObj>(a)->cancel;
      return S_OK;
    },
    .put_Cancel = [](NavigationStartingEventArgs* a, BOOL v) -> HRESULT {
      self<NavigationArgsObj>(a)->cancel = v;
      return S_OK;
    },
    .get_NavigationId = [](NavigationStartingEventArgs* a, UINT64* out) -> HRESULT {
      *out = self<NavigationArgsObj>(a)->id;
      return S_OK;
    },
};

struct NewWindowArgsObj : Counted<NewWindowRequestedEventArgs> {
  static const NewWindowRequestedEventArgsVtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidNewWindowRequestedEventArgs; }
  explicit NewWindowArgsObj(std::wstring u) : Counted(&kVtbl), uri(std::move(u)) {}
  ~NewWindowArgsObj() {
    if (window) window->vtbl->Release(window);
  }
  std::wstring uri;
  BOOL handled = FALSE;
  CoreWebView2* window = nullptr;  // a view the host gave for the new window
};
const NewWindowRequestedEventArgsVtbl NewWindowArgsObj::kVtbl{
    TV_UNKNOWN_OF(NewWindowArgsObj),
    .get_Uri = [](NewWindowRequestedEventArgs* a, LPWSTR* out) -> HRESULT {
      *out = dup(self<NewWindowArgsObj>(a)->uri);
      return S_OK;
    },
    .put_NewWindow = [](NewWindowRequestedEventArgs* a, CoreWebView2* w) -> HRESULT {
      if (w) w->vtbl->AddRef(w);
      if (CoreWebView2* old = std::exchange(self<NewWindowArgsObj>(a)->window, w)) old->vtbl->Release(old);
      return S_OK;
    },
    .get_NewWindow = [](NewWindowRequestedEventArgs* a, CoreWebView2** out) -> HRESULT {
      *out = self<NewWindowArgsObj>(a)->window;
      if (*out) (*out)->vtbl->AddRef(*out);
      return S_OK;
    },
    .put_Handled = [](NewWindowRequestedEventArgs* a, BOOL v) -> HRESULT {
      self<NewWindowArgsObj>(a)->handled = v;
      return S_OK;
    },
    .get_Handled = [](NewWindowRequestedEventArgs* a, BOOL* out) -> HRESULT {
      *out = self<NewWindowArgsObj>(a)->handled;
      return S_OK;
    },
    .get_IsUserInitiated = [](NewWindowRequestedEventArgs*, BOOL* out) -> HRESULT {
      *out = TRUE;
      return S_OK;
    },
    .GetDeferral = nullptr,
    .get_WindowFeatures = nullptr,
};

constexpr HRESULT kClosed = HRESULT(0x8007139F);  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)

struct ViewObj : Counted<CoreWebView2> {
  static const CoreWebView2Vtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidCoreWebView2; }
  ViewObj() : Counted(&kVtbl) {}
  ~ViewObj() { letGo(); }
  // A closed browser lets go of every handler it held.
  void letGo() {
    messages.reset();
    permissions.reset();
    failures.reset();
    navigations.reset();
    frameNavigations.reset();
    newWindows.reset();
  }
  bool closed = false;
  int scripts = 0;
  std::vector<std::string> confirmedScripts;  // in effect for documents from now on
  UINT64 navigationIds = 0;
  Held<NavigationStartingEventHandler> navigations, frameNavigations;
  Held<NewWindowRequestedEventHandler> newWindows;
  Held<WebMessageReceivedEventHandler> messages;
  Held<PermissionRequestedEventHandler> permissions;
  Held<ProcessFailedEventHandler> failures;
};
// Not an owning reference. The controller sets it on creation and clears it on destruction, and
// queued tasks must check it for null when they run.
ViewObj* currentView = nullptr;  // the view of the live controller

// A reference to one of our views, for answers that come later.
struct ViewRef {
  ViewObj* v;
  explicit ViewRef(ViewObj* x) : v(x) { v->refs++; }
  ViewRef(const ViewRef& o) : ViewRef(o.v) {}
  ViewRef& operator=(const ViewRef&) = delete;
  ~ViewRef() { release<ViewObj>(&v->iface); }
};

// Raises NavigationStarting (or FrameNavigationStarting) for `uri` on `v`
// through the window thread's messages, and records what the host decided:
// "NavigationStarting <uri> cancel <0|1>"; a navigation nobody cancels goes
// on. The URI of the page's own text is recorded as "(the page)".
void navigateLater(ViewObj* v, std::wstring uri, bool frame) {
  v->refs++;
  later([v, uri = std::move(uri), frame] {
    const char* event = frame ? "FrameNavigationStarting " : "NavigationStarting ";
    std::string shown = uri.starts_with(L"data:text/html") ? "(the page)" : utf8(uri.c_str());
    Held<NavigationStartingEventHandler> handler(frame ? v->frameNavigations.p : v->navigations.p);
    if (v->closed) {
      record(std::string(event) + shown + " dropped");
    } else {
      auto* args = new NavigationArgsObj(uri, ++v->navigationIds);
      if (handler.p) handler.p->vtbl->Invoke(handler.p, &v->iface, &args->iface);
      record(std::string(event) + shown + " cancel " + std::to_string(args->cancel));
      // The page's document is made with the scripts in effect as it started.
      if (!frame && !args->cancel && shown == "(the page)" && v == currentView && !v->closed)
        tv::standin::documentCreated(v->confirmedScripts);
      release<NavigationArgsObj>(&args->iface);
    }
    handler.reset();
    release<ViewObj>(&v->iface);
  });
}

// Turns a call on a closed view into a log line such as "NavigateToString after Close", so a test
// can see that the host called too late. The add and remove methods do not ask it.
bool usable(CoreWebView2* v, const char* call) {
  if (!self<ViewObj>(v)->closed) return true;
  record(std::string(call) + " after Close");
  return false;
}

const CoreWebView2Vtbl ViewObj::kVtbl{
    TV_UNKNOWN_OF(ViewObj),
    .get_Settings = [](CoreWebView2* v, Settings** out) -> HRESULT {
      if (!usable(v, "get_Settings")) return kClosed;
      *out = &(new SettingsObj)->iface;
      return S_OK;
    },
    .NavigateToString = [](CoreWebView2* v, LPCWSTR html) -> HRESULT {
      if (!usable(v, "NavigateToString")) return kClosed;
      record("NavigateToString " + utf8(html));
      // The navigation to the text starts later, as the runtime's does.
      navigateLater(self<ViewObj>(v), L"data:text/html;charset=utf-8," + std::wstring(html), false);
      return S_OK;
    },
    .add_NavigationStarting = [](CoreWebView2* v, NavigationStartingEventHandler* h, EventToken* t) -> HRESULT {
      record("add_NavigationStarting");
      self<ViewObj>(v)->navigations.hold(h);
      *t = {4};
      return S_OK;
    },
    .remove_NavigationStarting = [](CoreWebView2* v, EventToken t) -> HRESULT {
      record("remove_NavigationStarting " + std::to_string(t.value));
      self<ViewObj>(v)->navigations.reset();
      return S_OK;
    },
    .add_FrameNavigationStarting = [](CoreWebView2* v, NavigationStartingEventHandler* h, EventToken* t) -> HRESULT {
      record("add_FrameNavigationStarting");
      self<ViewObj>(v)->frameNavigations.hold(h);
      *t = {5};
      return S_OK;
    },
    .remove_FrameNavigationStarting = [](CoreWebView2* v, EventToken t) -> HRESULT {
      record("remove_FrameNavigationStarting " + std::to_string(t.value));
      self<ViewObj>(v)->frameNavigations.reset();
      return S_OK;
    },
    .add_PermissionRequested = [](CoreWebView2* v, PermissionRequestedEventHandler* h, EventToken* t) -> HRESULT {
      record("add_PermissionRequested");
      self<ViewObj>(v)->permissions.hold(h);
      *t = {2};
      return S_OK;
    },
    .remove_PermissionRequested = [](CoreWebView2* v, EventToken t) -> HRESULT {
      record("remove_PermissionRequested " + std::to_string(t.value));
      self<ViewObj>(v)->permissions.reset();
      return S_OK;
    },
    .add_ProcessFailed = [](CoreWebView2* v, ProcessFailedEventHandler* h, EventToken* t) -> HRESULT {
      record("add_ProcessFailed");
      self<ViewObj>(v)->failures.hold(h);
      *t = {3};
      return S_OK;
    },
    .remove_ProcessFailed = [](CoreWebView2* v, EventToken t) -> HRESULT {
      record("remove_ProcessFailed " + std::to_string(t.value));
      self<ViewObj>(v)->failures.reset();
      return S_OK;
    },
    .AddScriptToExecuteOnDocumentCreated = [](CoreWebView2* v, LPCWSTR script,
                                              AddScriptCompletedHandler* h) -> HRESULT {
      if (!usable(v, "AddScriptToExecuteOnDocumentCreated")) return kClosed;
      std::string text = utf8(script);
      record("AddScriptToExecuteOnDocumentCreated " + text);
      ViewObj* view = self<ViewObj>(v);
      int id = ++view->scripts;
      auto confirm = [held = Held<AddScriptCompletedHandler>(h), id, ref = ViewRef(view), text] {
        // A browser that ended meanwhile has still answered (late).
        std::wstring sid = std::to_wstring(id);
        record("AddScript confirmed " + std::to_string(id) + (ref.v->closed ? " by a closed browser" : ""));
        if (!ref.v->closed) ref.v->confirmedScripts.push_back(text);
        held.p->vtbl->Invoke(held.p, S_OK, sid.c_str());
      };
      if (confirmLate)
        heldConfirmations.push_back(std::move(confirm));
      else
        later(std::move(confirm));
      return S_OK;
    },
    .ExecuteScript = [](CoreWebView2* v, LPCWSTR script, ExecuteScriptCompletedHandler* h) -> HRESULT {
      if (!usable(v, "ExecuteScript")) return kClosed;
      std::string text = utf8(script);
      record("ExecuteScript " + text);
      if (onScript) onScript(text.c_str());
      if (v == &currentView->iface) tv::standin::scriptRun(text);
      if (h)
        later([held = Held<ExecuteScriptCompletedHandler>(h)] { held.p->vtbl->Invoke(held.p, S_OK, L"null"); });
      return S_OK;
    },
    .add_WebMessageReceived = [](CoreWebView2* v, WebMessageReceivedEventHandler* h, EventToken* t) -> HRESULT {
      record("add_WebMessageReceived");
      self<ViewObj>(v)->messages.hold(h);
      *t = {1};
      return S_OK;
    },
    .remove_WebMessageReceived = [](CoreWebView2* v, EventToken t) -> HRESULT {
      record("remove_WebMessageReceived " + std::to_string(t.value));
      self<ViewObj>(v)->messages.reset();
      return S_OK;
    },
    .add_NewWindowRequested = [](CoreWebView2* v, NewWindowRequestedEventHandler* h, EventToken* t) -> HRESULT {
      record("add_NewWindowRequested");
      self<ViewObj>(v)->newWindows.hold(h);
      *t = {6};
      return S_OK;
    },
    .remove_NewWindowRequested = [](CoreWebView2* v, EventToken t) -> HRESULT {
      record("remove_NewWindowRequested " + std::to_string(t.value));
      self<ViewObj>(v)->newWindows.reset();
      return S_OK;
    },
};

struct ControllerObj : Counted<Controller> {
  static const ControllerVtbl kVtbl;
  static bool answers(const Iid& iid) {
    return iid == kIidController || (iid == kIidController4 && !withoutController4);
  }
  ControllerObj() : Counted(&kVtbl), view(new ViewObj) { currentView = view; }
  ~ControllerObj() {
    if (currentView == view) currentView = nullptr;
    release<ViewObj>(&view->iface);
  }
  ViewObj* view;
};
const ControllerVtbl ControllerObj::kVtbl{
    TV_UNKNOWN_OF(ControllerObj),
    .put_IsVisible = [](Controller*, BOOL v) -> HRESULT {
      record("put_IsVisible " + std::to_string(v));
      return S_OK;
    },
    .put_Bounds = [](Controller*, RECT r) -> HRESULT {
      record("put_Bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) +
             " " + std::to_string(r.bottom));
      return S_OK;
    },
    .MoveFocus = [](Controller*, MoveFocusReason why) -> HRESULT {
      record("MoveFocus " + std::to_string(why));
      return S_OK;
    },
    .NotifyParentWindowPositionChanged = [](Controller*) -> HRESULT {
      record("NotifyParentWindowPositionChanged");
      return S_OK;
    },
    .Close = [](Controller* c) -> HRESULT {
      record("Close");
      ViewObj* v = self<ControllerObj>(c)->view;
      v->closed = true;
      v->letGo();
      return S_OK;
    },
    .get_CoreWebView2 = [](Controller* c, CoreWebView2** out) -> HRESULT {
      ViewObj* v = self<ControllerObj>(c)->view;
      v->refs++;
      *out = &v->iface;
      return S_OK;
    },
    .put_AllowExternalDrop = [](Controller*, BOOL v) -> HRESULT {
      record("put_AllowExternalDrop " + std::to_string(v));
      return S_OK;
    },
};

bool singleThreadedApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  // On a thread without COM the call does not return S_OK, so the result is false and `type` is
  // not read. The first single-threaded apartment of a process is reported as MAINSTA, hence the
  // two values.
  return CoGetApartmentType(&type, &qualifier) == S_OK && (type == APTTYPE_STA || type == APTTYPE_MAINSTA);
}

struct EnvironmentObj : Counted<Environment> {
  static const EnvironmentVtbl kVtbl;
  static bool answers(const Iid& iid) { return iid == kIidEnvironment; }
  EnvironmentObj() : Counted(&kVtbl) {}
  // The environment is created in a queued task, so this is the window thread. Controllers must be
  // requested on the same one.
  DWORD thread = GetCurrentThreadId();
};
const EnvironmentVtbl EnvironmentObj::kVtbl{
    TV_UNKNOWN_OF(EnvironmentObj),
    .CreateCoreWebView2Controller = [](Environment* e, HWND parent, ControllerCompletedHandler* h) -> HRESULT {
      bool sameThread = self<EnvironmentObj>(e)->thread == GetCurrentThreadId();
      record(std::string("CreateCoreWebView2Controller") + (IsWindow(parent) ? " window" : " no-window") +
             (sameThread ? " same-thread" : " other-thread"));
      if (!sameThread) return RPC_E_WRONG_THREAD;
      hostWindow = parent;
      bool fails = failing("controller");
      later([held = Held<ControllerCompletedHandler>(h), fails] {
        if (fails) {
          held.p->vtbl->Invoke(held.p, E_FAIL, nullptr);
          return;
        }
        auto* c = new ControllerObj;
        held.p->vtbl->Invoke(held.p, S_OK, &c->iface);
        release<ControllerObj>(&c->iface);
      });
      return S_OK;
    },
};

}  // namespace

extern "C" void postWebMessage(const wchar_t* source, const wchar_t* text, bool object);

namespace tv::standin {

void postFromPage(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  postWebMessage(L"about:blank", w.c_str(), false);
}

// As the window's close box does.
void userClosesWindow() {
  if (hostWindow) PostMessageW(hostWindow, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void onWindowThread(std::function<void()> task) { later(std::move(task)); }

}  // namespace tv::standin

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL flag, int32_t runtimeType, LPCWSTR userDataFolder, Unknown* options, EnvironmentCompletedHandler* h) {
  bool sta = singleThreadedApartment();
  // Logged before any check, so a test sees the arguments and the apartment even of a refused
  // call. The refusals below come back as the return value, and no answer is queued for them.
  record("CreateEnvironment flag=" + std::to_string(flag) + " type=" + std::to_string(runtimeType) +
         " folder=" + utf8(userDataFolder) + (options ? " options" : " no-options") + (sta ? " sta" : " not-sta"));
  if (!sta) return RPC_E_CHANGED_MODE;
  if (!h) return E_POINTER;
  bool fails = failing("environment");
  later([held = Held<EnvironmentCompletedHandler>(h), fails] {
    if (fails) {
      held.p->vtbl->Invoke(held.p, E_FAIL, nullptr);
      return;
    }
    auto* env = new EnvironmentObj;
    held.p->vtbl->Invoke(held.p, S_OK, &env->iface);
    release<EnvironmentObj>(&env->iface);
  });
  return S_OK;
}

// Every call so far, one per line.
__declspec(dllexport) const char* StandinCalls() {
  // The returned pointer belongs to this static string and stays valid only until the next call,
  // so a caller that wants to keep the text must copy it. The lock covers building the text, not
  // reading it.
  static std::string joined;
  std::lock_guard lock(mu);
  joined.clear();
  for (const auto& c : calls) joined += c + "\n";
  return joined.c_str();
}

__declspec(dllexport) void StandinReset() {
  heldConfirmations.clear();
  std::lock_guard lock(mu);
  calls.clear();
  failStep.clear();
  onScript = nullptr;
  onCall = nullptr;
  withoutSettings3 = false;
  withoutController4 = false;
  confirmLate = false;
}

// The step that fails from now on: "environment" or "controller".
__declspec(dllexport) void StandinFail(const char* step) {
  std::lock_guard lock(mu);
  // Null turns failing off. The step stays set until it is changed or reset, so repeated requests
  // all fail.
  failStep = step ? step : "";
}

// Called with each script the host runs, on the window thread.
__declspec(dllexport) void StandinOnScript(void (*cb)(const char*)) { onScript = cb; }

// Delivers a text message from a document at `source` to the view's handler,
// through the window thread's messages. Call on the window thread.
void postWebMessage(const wchar_t* source, const wchar_t* text, bool object) {
  // Both texts are copied, because the caller's buffers may be gone when the task runs.
  later([s = std::wstring(source), t = std::wstring(text), object] {
    // The view is looked up at delivery, not at posting: a view closed in between, or one with no
    // handler, makes the message count as dropped.
    ViewObj* v = currentView;
    if (!v || v->closed || !v->messages.p) {
      record("web message dropped");
      return;
    }
    auto* args = new ArgsObj(s, t, object);
    v->messages.p->vtbl->Invoke(v->messages.p, &v->iface, &args->iface);
    release<ArgsObj>(&args->iface);
  });
}

__declspec(dllexport) void StandinPostWebMessage(const wchar_t* source, const wchar_t* text) {
  postWebMessage(source, text, false);
}

// The same, posted by the page as an object (postMessage of a non-text):
// TryGetWebMessageAsString fails for it.
__declspec(dllexport) void StandinPostWebMessageObject(const wchar_t* source, const wchar_t* json) {
  postWebMessage(source, json, true);
}

// Called with each call the stand-in records, on the thread that made it.
__declspec(dllexport) void StandinOnCall(void (*cb)(const char*)) { onCall = cb; }

// Raises ProcessFailed of `kind` (COREWEBVIEW2_PROCESS_FAILED_KIND) on the
// live view, through the window thread's messages. For the browser process
// (0) the view is closed first, as the runtime closes it. Call on the window
// thread.
__declspec(dllexport) void StandinProcessFailed(int32_t kind) {
  later([kind] {
    ViewObj* v = currentView;
    if (!v || v->closed || !v->failures.p) {
      record("process failure dropped");
      return;
    }
    record("ProcessFailed " + std::to_string(kind));
    // The handler may close the controller while it runs, which empties the view's slots. This
    // extra reference keeps the handler alive until its own Invoke has returned.
    Held<ProcessFailedEventHandler> handler(v->failures.p);
    // Likewise keeps the view alive if the handler releases the controller, since the view is
    // still used after Invoke. The last line of the task gives it back.
    v->refs++;
    // Closed before the handler runs, so calls it makes into the dead view get kClosed. The
    // handlers are let go only afterwards; for other kinds the view stays open and keeps them.
    if (kind == kBrowserProcessExited) v->closed = true;
    auto* args = new FailureArgsObj(kind);
    handler.p->vtbl->Invoke(handler.p, &v->iface, &args->iface);
    release<FailureArgsObj>(&args->iface);
    if (kind == kBrowserProcessExited) v->letGo();
    release<ViewObj>(&v->iface);
  });
}

// The page asks for a permission of `kind`; the state the host leaves is
// recorded ("PermissionRequested <kind> state <state>"). Call on the window
// thread.
__declspec(dllexport) void StandinRequestPermission(int32_t kind) {
  later([kind] {
    ViewObj* v = currentView;
    if (!v || v->closed || !v->permissions.p) {
      record("permission request dropped");
      return;
    }
    auto* args = new PermissionArgsObj(kind);
    v->permissions.p->vtbl->Invoke(v->permissions.p, &v->iface, &args->iface);
    // The state must be read before the release below, which may free the arguments.
    record("PermissionRequested " + std::to_string(kind) + " state " + std::to_string(args->state));
    release<PermissionArgsObj>(&args->iface);
  });
}

// The view of the live controller starts a navigation to `uri`, of its main
// frame or (`frame`) of a frame in the page; recorded as navigateLater says.
// Call on the window thread.
__declspec(dllexport) void StandinNavigate(const wchar_t* uri, bool frame) {
  if (!currentView) {
    record("navigation dropped");
    return;
  }
  navigateLater(currentView, uri, frame);
}

// The page asks for a new window showing `uri`; recorded as
// "NewWindowRequested <uri> handled <0|1> window <0|1>" (whether the host
// gave a view for it). One left unhandled would open a browser window. Call
// on the window thread.
__declspec(dllexport) void StandinRequestNewWindow(const wchar_t* uri) {
  later([uri = std::wstring(uri)] {
    ViewObj* v = currentView;
    if (!v || v->closed) {
      record("new window request dropped");
      return;
    }
    auto* args = new NewWindowArgsObj(uri);
    if (v->newWindows.p) v->newWindows.p->vtbl->Invoke(v->newWindows.p, &v->iface, &args->iface);
    record("NewWindowRequested " + utf8(uri.c_str()) + " handled " + std::to_string(args->handled) + " window " +
           std::to_string(args->window != nullptr));
    release<NewWindowArgsObj>(&args->iface);
  });
}

// From now on controllers answer only to the first controller interface, as
// a runtime before Controller4 does.
__declspec(dllexport) void StandinWithoutController4(bool without) { withoutController4 = without; }

// From now on the settings answer only to the first settings interface, as
// a runtime before Settings3 does.
__declspec(dllexport) void StandinWithoutSettings3(bool without) { withoutSettings3 = without; }

// From now on start scripts are confirmed only by StandinConfirmScripts, so
// that a confirmation can come after the host's later calls (another
// script, a navigation, a browser that ended), as the runtime's may.
__declspec(dllexport) void StandinConfirmLate(bool late) { confirmLate = late; }

// Confirms the start scripts held so far, in the order they were added,
// through the window thread's messages. Call on the window thread.
__declspec(dllexport) void StandinConfirmScripts() {
  for (auto& confirm : std::exchange(heldConfirmations, {})) later(std::move(confirm));
}

__declspec(dllexport) long StandinLiveObjects() { return liveObjects.load(); }
// Counts references, not distinct handlers, and includes those held by queued answers. It reaches
// zero only after the window thread has run the pending messages.
__declspec(dllexport) long StandinHeldHandlers() { return heldHandlers.load(); }

}  // extern "C"
