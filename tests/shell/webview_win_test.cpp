// The Windows host and its loader under Wine, over our stand-in runtime
// library registered the way the runtime's installer registers itself (under
// a client identifier of the tests' own, so a program started meanwhile
// still finds no runtime).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "shell/bridge.h"
#include "shell/com_handler.h"
#include "shell/webview_win.h"
#include "shell/window_fit.h"
#include "sys/log.h"
#include "sys/utf8.h"
#include "sys/winapi.h"

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

constexpr const char* kTestGuid = "{7A3C1D52-5E0B-4C1A-9F0E-2B6D8A4C3E71}";

// Runs of other builds share the Wine prefix (its registry, its Program
// Files): what a run registers and copies there is its own. A GUID with its
// last eight digits this process's id:
std::string ofThisRun(const char* guid) {
  char pid[9];
  std::snprintf(pid, sizeof pid, "%08lX", static_cast<unsigned long>(GetCurrentProcessId()));
  std::string g = guid;
  g.replace(g.size() - 9, 8, pid);
  return g;
}
constexpr const char* kVersion = "120.0.2210.91";

// Windows' wchar_t is 16 bits wide, so each UTF-16 unit becomes exactly one character of the
// result.
std::wstring wide(std::string_view s) {
  auto u = utf8::toUtf16(s);
  return std::wstring(u.begin(), u.end());
}

fs::path programFilesX86() {
  static const GUID id{0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}};
  wchar_t* path = nullptr;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function returns a path.
  EXPECT_EQ(SHGetKnownFolderPath(id, 0, nullptr, &path), S_OK);
  // Building a path from a null pointer is undefined, so a failed lookup yields an empty path
  // after the failure above is reported.
  fs::path out(path ? path : L"");
  // The caller has to free the shell's string whether or not the call succeeded; CoTaskMemFree
  // accepts null.
  CoTaskMemFree(path);
  return out;
}

// HKLM or HKCU, 32-bit view, as the runtime's updater writes.
void setString(HKEY root, const std::string& key, const wchar_t* name, const std::string& value) {
  HKEY h = nullptr;
  // Creates the missing keys along the path, or opens the key if it is there, so setting a value
  // twice simply replaces it. A failure here returns from this helper only; the calling test goes
  // on.
  ASSERT_EQ(RegCreateKeyExW(root, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &h,
                            nullptr),
            ERROR_SUCCESS);
  auto v = wide(value);
  // The size is in bytes and includes the terminating null: the 13 characters of kVersion are
  // stored as (13 + 1) * 2 = 28 bytes.
  RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The result is ignored on purpose, since cleanups also run where no key was made. The view must
// match the one setString writes to, or the key would stay behind.
void deleteKey(HKEY root, const std::string& key) { RegDeleteKeyExW(root, wide(key).c_str(), KEY_WOW64_32KEY, 0); }

struct Standin {
  HMODULE module = nullptr;
  const char* (*calls)() = nullptr;
  void (*reset)() = nullptr;
  void (*fail)(const char*) = nullptr;
  void (*onScript)(void (*)(const char*)) = nullptr;
  void (*onCall)(void (*)(const char*)) = nullptr;
  void (*postWebMessage)(const wchar_t*, const wchar_t*) = nullptr;
  void (*postWebMessageObject)(const wchar_t*, const wchar_t*) = nullptr;
  void (*processFailed)(int32_t) = nullptr;
  void (*requestPermission)(int32_t) = nullptr;
  void (*withoutSettings3)(bool) = nullptr;
  void (*navigate)(const wchar_t*, bool) = nullptr;
  void (*requestNewWindow)(const wchar_t*) = nullptr;
  void (*withoutController4)(bool) = nullptr;
  void (*confirmLate)(bool) = nullptr;
  void (*confirmScripts)() = nullptr;
  long (*liveObjects)() = nullptr;
  long (*heldHandlers)() = nullptr;

  template <class F>
  void resolve(F& f, const char* name) {
    // GetProcAddress knows nothing of the function's type, so the field's declared signature must
    // match the export exactly; a mismatch would compile and go wrong only when called.
    f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    ASSERT_NE(f, nullptr) << name;
  }
};

// Runs the window thread's queued messages, so that answers the runtime
// posted after the window closed are delivered and their references given
// back.
void drainMessages() {
  MSG msg;
  // A null window takes messages for every window of this thread as well as those posted to the
  // thread itself. PeekMessageW returns false on an empty queue, where GetMessageW would wait, so
  // the loop ends by itself.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class WebView2Host : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtimeFolder = programFilesX86() / ("TavrinTest-" + std::to_string(GetCurrentProcessId())) / "WebView2" / kVersion;
    fs::path library = runtimeFolder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
    fs::create_directories(library.parent_path());
    // A copy this process already loaded (a repeated run) cannot be replaced,
    // and need not be.
    if (readFile(library) != readFile(TV_WEBVIEW2_STANDIN)) {
      std::error_code ec;
      fs::copy_file(TV_WEBVIEW2_STANDIN, library, fs::copy_options::overwrite_existing, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
    search.clientGuid = ofThisRun(kTestGuid);
    setString(HKEY_LOCAL_MACHINE, webview2::clientsKey(search), L"pv", kVersion);
    setString(HKEY_LOCAL_MACHINE, webview2::clientStateKey(search), L"EBWebView", runtimeFolder.string());

    // The same module the loader will load.
    standin.module = LoadLibraryW(library.wstring().c_str());
    ASSERT_NE(standin.module, nullptr);
    standin.resolve(standin.calls, "StandinCalls");
    standin.resolve(standin.reset, "StandinReset");
    standin.resolve(standin.fail, "StandinFail");
    standin.resolve(standin.onScript, "StandinOnScript");
    standin.resolve(standin.postWebMessage, "StandinPostWebMessage");
    standin.resolve(standin.postWebMessageObject, "StandinPostWebMessageObject");
    standin.resolve(standin.onCall, "StandinOnCall");
    standin.resolve(standin.processFailed, "StandinProcessFailed");
    standin.resolve(standin.requestPermission, "StandinRequestPermission");
    standin.resolve(standin.withoutSettings3, "StandinWithoutSettings3");
    standin.resolve(standin.navigate, "StandinNavigate");
    standin.resolve(standin.requestNewWindow, "StandinRequestNewWindow");
    standin.resolve(standin.withoutController4, "StandinWithoutController4");
    standin.resolve(standin.confirmLate, "StandinConfirmLate");
    standin.resolve(standin.confirmScripts, "StandinConfirmScripts");
    standin.resolve(standin.liveObjects, "StandinLiveObjects");
    standin.resolve(standin.heldHandlers, "StandinHeldHandlers");
  }

  static void TearDownTestSuite() {
    deleteKey(HKEY_LOCAL_MACHINE, webview2::clientsKey(search));
    deleteKey(HKEY_LOCAL_MACHINE, webview2::clientStateKey(search));
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("tv-webview2-test-" + std::to_string(GetCurrentProcessId())), ec);
    // The runtime's copy stays while loaded; a later suite copies it again.
    fs::remove_all(runtimeFolder.parent_path().parent_path(), ec);
  }

  void SetUp() override {
    standin.reset();
    // Of this run alone: runs of other builds share the Wine prefix's folders.
    dataFolder = fs::temp_directory_path() / ("tv-webview2-test-" + std::to_string(GetCurrentProcessId()));
    options.dataFolder = dataFolder.string();
    // Top-level windows are the Wine desktop's: another run's window, found
    // by the title, is not this one's.
    options.title = "Tavrin VPN host test " + std::to_string(GetCurrentProcessId());
    options.width = 420;
    options.height = 740;
    options.center = true;
  }

  // Everything the runtime and we made is given back.
  void expectAllReleased() {
    // To be called once the window object is destroyed, since a living window still holds its
    // references and would make the counts below fail.
    drainMessages();
    EXPECT_EQ(standin.liveObjects(), 0);
    EXPECT_EQ(standin.heldHandlers(), 0);
    EXPECT_EQ(webview2::liveHandlers().load(), 0);
  }

  // Returns a copy, so a string kept by a test is a snapshot that later calls do not change.
  std::string calls() const { return standin.calls(); }
  // Counts the text wherever it occurs, not whole lines: "Settings." counts every setting made.
  // Add the line end to the text to keep longer calls from matching.
  size_t count(const std::string& call) const {
    std::string c = calls();
    size_t n = 0;
    for (size_t at = c.find(call); at != std::string::npos; at = c.find(call, at + 1)) ++n;
    return n;
  }
  // Gives the offset of the first call that ends exactly with this text, so comparing two offsets
  // compares their order. A missing call fails the test here, which is why some tests call it and
  // drop the result.
  size_t position(const std::string& call) const {
    size_t at = calls().find(call + "\n");
    EXPECT_NE(at, std::string::npos) << "no call " << call << " in\n" << calls();
    return at;
  }

  // Static because gtest makes a new fixture object for each test, while the installation serves
  // the whole suite.
  static inline fs::path runtimeFolder;
  static inline webview2::RuntimeSearch search;
  static inline Standin standin;
  fs::path dataFolder;
  WebViewOptions options;
};

// What the window thread saw of the scripts it ran, for the thread that
// drives the test.
struct Scripts {
  // Guards both flags: the window thread sets them in seen while the driving thread waits for
  // them.
  std::mutex mu;
  std::condition_variable cv;
  bool settled = false, pushed = false;

  static Scripts& get() {
    static Scripts s;
    return s;
  }
  static void seen(const char* script) {
    auto& s = get();
    std::lock_guard lock(s.mu);
    // Or-ing keeps a flag raised when later scripts do not match. The settle text is matched as a
    // prefix, the pushed script as a whole.
    s.settled |= std::string_view(script).starts_with("window.__tv.settle(1, true, null)");
    s.pushed |= std::string_view(script) == "window.tvUpdate && window.tvUpdate({})";
    s.cv.notify_all();
  }
  // The pointer to member picks which flag to wait for. The flag is checked under the lock before
  // any waiting, so a script that ran earlier is not missed; on timeout the result is false.
  bool waitFor(bool Scripts::*flag) {
    std::unique_lock lock(mu);
    // A guard against a hang, not a timing assumption: the window thread
    // answers within milliseconds.
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return this->*flag; });
  }
};

// Drives the window through steps: each runs on the window thread once the
// stand-in has recorded a call that starts with its text, in order. The last
// step closes the window; a guard thread closes it should the steps hang.
class Steps {
 public:
  using Step = std::pair<std::string, std::function<void()>>;
  // The state is static because the hook carries no context, so one run at a time is possible. Set
  // standin_onCall first, as it starts out null. Returns true if every step was handed to the
  // window thread.
  static bool run(WebView& w, std::vector<Step> steps) {
    view_ = &w;
    steps_ = std::move(steps);
    next_ = 0;
    // Only calls recorded from here on can start a step; one made before run was entered is not
    // looked at again.
    standin_onCall(&seen);
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    std::thread guard([&] {
      std::unique_lock lock(mu);
      // If the loop has not ended in time, closing the window makes w.run() return, and the steps
      // left over turn the result into false instead of a hang.
      if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; })) w.destroy();
    });
    w.run();
    {
      std::lock_guard lock(mu);
      // Set under the lock so the guard cannot check the flag, find it false and then miss the
      // notification.
      ended = true;
    }
    cv.notify_all();
    // The guard refers to this function's locals and to the window, so it must be finished before
    // either goes away.
    guard.join();
    standin_onCall(nullptr);
    view_ = nullptr;
    // A step counts as soon as it is dispatched, because next_ moves on in seen.
    return next_ == steps_.size();
  }
  static inline void (*standin_onCall)(void (*)(const char*)) = nullptr;

 private:
  static void seen(const char* call) {
    // Calls that do not fit the current step are passed over, and one call starts at most one
    // step. Two successive steps with the same text therefore need two separate calls: the first
    // showing of the page and the second.
    if (!view_ || next_ >= steps_.size() || !std::string_view(call).starts_with(steps_[next_].first)) return;
    view_->dispatch(steps_[next_++].second);
  }
  static inline WebView* view_ = nullptr;
  static inline std::vector<Step> steps_;
  static inline size_t next_ = 0;
};

// Captures the process log for one test.
class LogFile {
 public:
  LogFile() : f_(std::tmpfile()) { log::setOutput(f_); }
  ~LogFile() { log::setOutput(nullptr); }
  // Flushes what was logged, then reads from the start up to the end of the file. That leaves the
  // position at the end, so later log lines are appended and text can be called repeatedly.
  std::string text() const {
    std::fflush(f_);
    std::rewind(f_);
    std::string out;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f_)) out.append(buf, n);
    return out;
  }
  size_t count(std::string_view what) const {
    std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::FILE* f_;
};

// A message is the call's number, a space and the JSON of the call. The number returns in the
// answer, here as settle(1, ...).
constexpr const wchar_t* kEchoAgain = L"1 {\"name\":\"tvEcho\",\"args\":[\"again\"]}";

// The recoveries share their course: the page is shown, the failure
// strikes, the page is shown again and its function called from it; the
// window ends once the call has settled, and the function has run.
class WebView2Recovery : public WebView2Host {
 protected:
  // Asserts inside a helper leave only the helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void failOnceAndEchoAgain(int32_t failure) {
    Steps::standin_onCall = standin.onCall;
    auto created = createWebView2Window(options, search);
    ASSERT_TRUE(created) << created.error().text();
    // The fixture takes the window so that TearDown releases it even if an assertion below leaves
    // early.
    window_ = std::move(*created);
    WebView& w = *window_;
    ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>(
                                     [&](const std::string& s) { echoed_.push_back(s); })));
    w.setPage("<p>page</p>");
    // The failure is raised from the first showing of the page, so the second can only come from
    // the recovery. The function is called after that, which proves the page shown again is
    // connected.
    bool done = Steps::run(w, {
        {"NavigateToString <p>page</p>", [&] { standin.processFailed(failure); }},
        {"NavigateToString <p>page</p>", [&] { standin.postWebMessage(L"about:blank", kEchoAgain); }},
        {"ExecuteScript window.__tv.settle(1, true, null)", [&] { w.destroy(); }},
    });
    EXPECT_TRUE(done) << calls();
    EXPECT_EQ(echoed_, std::vector<std::string>{"again"});
  }
  void TearDown() override {
    // Must come before the counts are checked, and while echoed_ still exists, since the bound
    // function refers to it. Resetting is harmless if no window was created.
    window_.reset();
    expectAllReleased();
  }

  std::unique_ptr<WebView> window_;
  std::vector<std::string> echoed_;
};

TEST_F(WebView2Recovery, AnEndedRendererShowsTheKeptPageAgainAndItWorks) {
  ASSERT_NO_FATAL_FAILURE(failOnceAndEchoAgain(webview2::kRenderProcessExited));
  EXPECT_EQ(count("NavigateToString <p>page</p>\n"), 2u) << calls();
  EXPECT_LT(position("ProcessFailed 1"), calls().rfind("NavigateToString"));
  // The page shown again is the view's own navigation too.
  EXPECT_EQ(count("NavigationStarting (the page) cancel 0\n"), 2u) << calls();
  EXPECT_EQ(count("cancel 1"), 0u) << calls();
}

// The runtime may confirm start scripts late: here the first browser's
// confirmations come only after it ended and a new browser was given the
// scripts anew. They count for nothing; the page is shown once the new
// browser has confirmed its own, and its function works.
TEST_F(WebView2Recovery, LateConfirmationsFromAnEndedBrowserCountForNothing) {
  Steps::standin_onCall = standin.onCall;
  standin.confirmLate(true);
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  window_ = std::move(*created);
  WebView& w = *window_;
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>(
                                   [&](const std::string& s) { echoed_.push_back(s); })));
  w.setPage("<p>page</p>");
  // The first browser holds its confirmations as it ends.
  w.dispatch([&] { standin.processFailed(webview2::kBrowserProcessExited); });
  bool done = Steps::run(w, {
      {"AddScriptToExecuteOnDocumentCreated window[\"tvEcho\"]", [&] { standin.confirmScripts(); }},
      {"NavigateToString <p>page</p>", [&] { standin.postWebMessage(L"about:blank", kEchoAgain); }},
      {"ExecuteScript window.__tv.settle(1, true, null)", [&] { w.destroy(); }},
  });
  EXPECT_TRUE(done) << calls();
  EXPECT_EQ(echoed_, std::vector<std::string>{"again"});
  std::string c = calls();
  EXPECT_EQ(count("AddScript confirmed 1 by a closed browser\n"), 1u) << c;
  EXPECT_EQ(count("AddScript confirmed 2 by a closed browser\n"), 1u) << c;
  EXPECT_EQ(count("NavigateToString <p>page</p>\n"), 1u) << c;
  // Shown only after the new browser confirmed both of its scripts.
  EXPECT_LT(c.rfind("AddScript confirmed 2\n"), c.find("NavigateToString <p>page</p>")) << c;
}

TEST_F(WebView2Host, AStuckRendererCountsWhenReportedAgainAndHelperProcessesAreOnlyLogged) {
  Steps::standin_onCall = standin.onCall;
  LogFile log;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  // A bound function makes the page wait for the runtime, so the steps see it.
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>([](const std::string&) {})));
  w.setPage("<p>page</p>");
  bool done = Steps::run(w, {
      {"NavigateToString <p>page</p>",
       [&] {
         // Delivered in this order, all before the host's timer can fire.
         for (int32_t kind : {2, 6, 3, 42, 2})  // unresponsive, GPU, a subframe, a kind unknown here, unresponsive
           standin.processFailed(kind);
       }},
      {"NavigateToString <p>page</p>", [&] { w.destroy(); }},
  });
  EXPECT_TRUE(done) << calls();
  std::string text = log.text();
  // The word "still" in the later message keeps it from matching this text, so the first report
  // and the repeated one are counted apart.
  EXPECT_EQ(log.count("the page's renderer does not respond"), 1u) << text;
  EXPECT_EQ(log.count("the page's renderer still does not respond; the page is shown again in 0 ms"), 1u) << text;
  // Five failures were reported but the page is shown again once, for the second report of kind 2.
  EXPECT_EQ(log.count("is shown again"), 1u) << text;
  for (int kind : {6, 3, 42})
    EXPECT_EQ(log.count("a helper process of the browser ended (kind " + std::to_string(kind) + ")"), 1u) << text;
  // created holds a unique_ptr, so this destroys the window object while created itself lives on;
  // w must not be used afterwards.
  created->reset();
  expectAllReleased();
}

// A page that answers between two reports of a stuck renderer has come
// back: neither report is the second of one stuck spell, and the page is
// not shown again.
TEST_F(WebView2Host, ARendererThatAnswersBetweenTwoReportsIsNotStuck) {
  Steps::standin_onCall = standin.onCall;
  LogFile log;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>([](const std::string&) {})));
  w.setPage("<p>page</p>");
  bool done = Steps::run(w, {
      {"NavigateToString <p>page</p>",
       [&] {
         standin.processFailed(webview2::kRenderProcessUnresponsive);
         standin.postWebMessage(L"about:blank", L"1 {\"name\":\"tvEcho\",\"args\":[\"a\"]}");
       }},
      {"ExecuteScript window.__tv.settle(1, true, null)",
       [&] {
         standin.processFailed(webview2::kRenderProcessUnresponsive);
         standin.postWebMessage(L"about:blank", L"2 {\"name\":\"tvEcho\",\"args\":[\"b\"]}");
       }},
      {"ExecuteScript window.__tv.settle(2, true, null)", [&] { w.destroy(); }},
  });
  EXPECT_TRUE(done) << calls();
  std::string text = log.text();
  EXPECT_EQ(log.count("the page's renderer does not respond"), 2u) << text;
  EXPECT_EQ(log.count("is shown again"), 0u) << text;
  EXPECT_EQ(count("NavigateToString <p>page</p>\n"), 1u) << calls();
  created->reset();
  expectAllReleased();
}

// A browser that does not start again is tried again after the pause the
// restarts allow, not only logged.
TEST_F(WebView2Host, ABrowserThatDoesNotStartAgainIsTriedAgain) {
  Steps::standin_onCall = standin.onCall;
  LogFile log;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  // A bound function makes the page wait for the runtime, so the steps see it.
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>([](const std::string&) {})));
  w.setPage("<p>page</p>");
  standin.fail("environment");  // from the next start on
  bool done = Steps::run(w, {
      {"NavigateToString <p>page</p>", [&] { standin.processFailed(webview2::kBrowserProcessExited); }},
      {"CreateEnvironment", [] {}},  // the first start again, which fails
      {"CreateEnvironment", [&] { w.destroy(); }},  // and the next, a pause later
  });
  standin.fail(nullptr);
  EXPECT_TRUE(done) << calls() << log.text();
  EXPECT_GE(log.count("the browser did not start again"), 1u) << log.text();
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Recovery, AnEndedBrowserIsStartedAgainWithThePageAndItsFunctions) {
  ASSERT_NO_FATAL_FAILURE(failOnceAndEchoAgain(webview2::kBrowserProcessExited));
  EXPECT_EQ(count("CreateEnvironment flag=1"), 2u) << calls();
  EXPECT_EQ(count("CreateCoreWebView2Controller window same-thread\n"), 2u) << calls();
  // The new browser gets the functions again before the page.
  std::string c = calls();
  // The inner search finds the failure, the outer one the first start after it. Without a failure
  // in the record both give npos, which the assertion below catches.
  size_t again = c.find("CreateEnvironment", c.find("ProcessFailed 0"));
  size_t stub = c.find("AddScriptToExecuteOnDocumentCreated window[\"tvEcho\"]", again);
  ASSERT_NE(again, std::string::npos) << c;
  EXPECT_LT(c.find("AddScriptToExecuteOnDocumentCreated (function () {", again), stub);
  // Also covers a missing stub: npos is the largest offset, so it is less than nothing and the
  // comparison fails.
  EXPECT_LT(stub, c.rfind("NavigateToString <p>page</p>"));
  EXPECT_EQ(c.find("after Close"), std::string::npos) << c;
}

// Calls back with each line the process logs, on the thread that logs it.
class LogWatch : public log::Sink {
 public:
  static void start(std::function<void(std::string_view)> onLine) {
    log::setOutput(std::unique_ptr<log::Sink>(new LogWatch(std::move(onLine))));
  }
  static void stop() { log::setOutput(std::unique_ptr<log::Sink>()); }
  void write(std::string_view text) override { onLine_(text); }

 private:
  explicit LogWatch(std::function<void(std::string_view)> f) : onLine_(std::move(f)) {}
  std::function<void(std::string_view)> onLine_;
};

// The text of the window's first child of `cls`, or "(none)".
std::string childText(HWND parent, const wchar_t* cls, bool* visible = nullptr) {
  HWND child = FindWindowExW(parent, nullptr, cls, nullptr);
  if (!child) return "(none)";
  if (visible) *visible = IsWindowVisible(child);
  wchar_t text[2048] = {};
  GetWindowTextW(child, text, 2048);
  return utf8::fromUtf16(reinterpret_cast<const char16_t*>(text));
}

// A browser that dies each time it is started again leaves no browser, so
// no error page of its own: when the host gives up, the window says itself
// that the page cannot be shown and how to get out, and closing it ends the
// loop as always (so the program disconnects in order).
TEST_F(WebView2Host, ABrowserThatKeepsDyingLeavesAMessageInTheWindow) {
  Steps::standin_onCall = standin.onCall;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  auto hwnd = static_cast<HWND>(w.handle());
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>([](const std::string&) {})));
  std::string notice = "(not looked at)";
  bool visible = false;
  std::atomic<int> givenUp{0};
  // Once the host has given up and shown what it shows instead, the test
  // reads the window and closes it as the user would.
  LogWatch::start([&](std::string_view line) {
    if (line.find("web view: the window says that the page cannot be shown") == std::string_view::npos) return;
    ++givenUp;
    w.dispatch([&] {
      notice = childText(hwnd, L"Static", &visible);
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
  });
  w.setPage("<p>page</p>");
  auto kill = [&] { standin.processFailed(webview2::kBrowserProcessExited); };
  // The first browser and the three started again (after 0, 1 and 4 s).
  bool done = Steps::run(w, {{"NavigateToString <p>page</p>", kill},
                             {"NavigateToString <p>page</p>", kill},
                             {"NavigateToString <p>page</p>", kill},
                             {"NavigateToString <p>page</p>", kill}});
  LogWatch::stop();
  EXPECT_TRUE(done) << calls();
  EXPECT_EQ(givenUp.load(), 1);
  EXPECT_EQ(count("CreateEnvironment flag=1"), 1u + PageRestarts::kLimit) << calls();
  EXPECT_TRUE(visible);
  for (const char* part : {"Ilova sahifasini ko'rsatib bo'lmadi", "Oynani yoping",
                           "Не удаётся показать страницу", "Закройте окно"})
    EXPECT_NE(notice.find(part), std::string::npos) << notice;
  EXPECT_FALSE(IsWindow(hwnd));  // closed, and the loop returned
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, PermissionsAreRefusedAndMessagesThatAreNoTextRejected) {
  Steps::standin_onCall = standin.onCall;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  std::vector<std::string> echoed;
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>(
                                   [&](const std::string& s) { echoed.push_back(s); })));
  w.setPage("<p>page</p>");
  bool done = Steps::run(w, {
      {"NavigateToString <p>page</p>",
       [&] {
         // All four are raised in one step. The object message is a well-formed call in every
         // other respect, so only its not being text can keep it from running.
         standin.requestPermission(2);  // the camera
         standin.requestPermission(99);  // a kind newer than this program
         standin.postWebMessageObject(L"about:blank", L"1 {\"name\":\"tvEcho\",\"args\":[\"object\"]}");
         standin.postWebMessage(L"about:blank", L"2 {\"name\":\"tvEcho\",\"args\":[\"text\"]}");
       }},
      {"ExecuteScript window.__tv.settle(2, true, null)", [&] { w.destroy(); }},
  });
  EXPECT_TRUE(done) << calls();
  // The refusal is recorded as state 2, for the known kind and the unknown one alike.
  position("PermissionRequested 2 state 2");
  position("PermissionRequested 99 state 2");
  EXPECT_EQ(echoed, std::vector<std::string>{"text"});
  // The rejected message gets no answer at all, not even an error; only call 2 is settled.
  EXPECT_EQ(calls().find("settle(1"), std::string::npos) << calls();
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, TheViewShowsThePageAndNothingElse) {
  Steps::standin_onCall = standin.onCall;
  LogFile log;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  std::vector<std::string> echoed;
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>(
                                   [&](const std::string& s) { echoed.push_back(s); })));
  w.setPage("<p>page</p>");
  bool done = Steps::run(w, {
      {"NavigationStarting (the page) cancel 0",
       [&] {
         // A link or file dropped on the view, a script or a redirect of the
         // page, a frame in it, a popup; then the page calls as before.
         standin.navigate(L"https://evil.example/", false);
         standin.navigate(L"file:///C:/Users/Public/dropped.html", false);
         standin.navigate(L"about:blank", false);
         standin.navigate(L"https://evil.example/frame", true);
         standin.navigate(L"about:blank", true);
         standin.requestNewWindow(L"https://evil.example/popup");
         standin.postWebMessage(L"about:blank", kEchoAgain);
       }},
      {"ExecuteScript window.__tv.settle(1, true, null)", [&] { w.destroy(); }},
  });
  EXPECT_TRUE(done) << calls();
  position("put_AllowExternalDrop 0");
  EXPECT_LT(position("NavigateToString <p>page</p>"), position("NavigationStarting (the page) cancel 0"));
  for (const char* refused :
       {"NavigationStarting https://evil.example/ cancel 1", "NavigationStarting file:///C:/Users/Public/dropped.html cancel 1",
        "NavigationStarting about:blank cancel 1", "FrameNavigationStarting https://evil.example/frame cancel 1",
        "FrameNavigationStarting about:blank cancel 1", "NewWindowRequested https://evil.example/popup handled 1 window 0"})
    position(refused);
  EXPECT_EQ(count("cancel 0"), 1u) << calls();
  EXPECT_EQ(echoed, std::vector<std::string>{"again"});
  EXPECT_EQ(log.count("stopped"), 5u) << log.text();
  EXPECT_EQ(log.count("a new window for \"https://evil.example/popup\" refused"), 1u) << log.text();
  // Closing lets go of the handlers.
  for (const char* removed : {"remove_NavigationStarting 4", "remove_FrameNavigationStarting 5", "remove_NewWindowRequested 6"})
    EXPECT_LT(position(removed), position("Close"));
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, ARuntimeThatCannotRefuseDropsStillStopsTheirNavigation) {
  Steps::standin_onCall = standin.onCall;
  standin.withoutController4(true);
  LogFile log;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  w.setPage("<p>page</p>");
  bool done = Steps::run(w, {
      {"NavigationStarting (the page) cancel 0", [&] { standin.navigate(L"file:///C:/dropped.txt", false); }},
      {"NavigationStarting file:///C:/dropped.txt cancel 1", [&] { w.destroy(); }},
  });
  EXPECT_TRUE(done) << calls();
  EXPECT_EQ(calls().find("put_AllowExternalDrop"), std::string::npos) << calls();
  EXPECT_EQ(log.count("cannot refuse dropped links and files"), 1u) << log.text();
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, ARuntimeWithoutTheNewerSettingsGetsTheOthers) {
  // Must be chosen before the window is created, since the settings are made during creation.
  standin.withoutSettings3(true);
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  (*created)->destroy();
  // RunsThePageOverTheRuntime expects ten settings; the accelerator keys are the one left out
  // here.
  EXPECT_EQ(count("Settings."), 9u) << calls();
  EXPECT_EQ(calls().find("put_AreBrowserAcceleratorKeysEnabled"), std::string::npos) << calls();
  position("put_IsVisible 1");
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, RunsThePageOverTheRuntime) {
  ASSERT_TRUE(sys::setEnvironmentVariable("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--remote-debugging-port=9222"));
  // Set in lower case and looked up in upper case below: Windows ignores case in variable names,
  // so the removal must work for any spelling.
  ASSERT_TRUE(sys::setEnvironmentVariable("webview2_user_data_folder", "C:\\elsewhere"));
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  // Overrides a user could set are gone before the runtime starts.
  EXPECT_FALSE(sys::getEnvironmentVariable("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"));
  EXPECT_FALSE(sys::getEnvironmentVariable("WEBVIEW2_USER_DATA_FOLDER"));

  std::vector<std::string> echoed;
  ASSERT_TRUE(w.bind("tvEcho", std::function<void(const std::string&)>(
                                   [&](const std::string& s) { echoed.push_back(s); })));
  w.setPage("<p>page</p>");
  // The page waits for the runtime to confirm the start scripts.
  EXPECT_EQ(calls().find("NavigateToString"), std::string::npos);

  // The flags live as long as the process, so a repeated run would find them raised. No lock is
  // needed while the hook is not yet set and no other thread runs.
  Scripts::get().settled = Scripts::get().pushed = false;
  standin.onScript(&Scripts::seen);
  standin.postWebMessage(L"about:blank", L"1 {\"name\":\"tvEcho\",\"args\":[\"hi\"]}");
  // Same function and form as the message above; only the source address differs, so that alone
  // decides that it is dropped.
  standin.postWebMessage(L"https://elsewhere.example/", L"2 {\"name\":\"tvEcho\",\"args\":[\"evil\"]}");

  // Another thread pushes once the call is settled, then closes the window.
  auto push = makePush(w);
  // Written by the other thread and read here only after join, which makes plain variables
  // sufficient.
  bool settled = false, pushed = false;
  std::thread other([&] {
    // A timeout does not end the thread: it still pushes and closes the window, so run returns and
    // the expectations below report the failure.
    settled = Scripts::get().waitFor(&Scripts::settled);
    push("window.tvUpdate && window.tvUpdate({})");
    pushed = Scripts::get().waitFor(&Scripts::pushed);
    w.destroy();
  });
  w.run();
  other.join();
  EXPECT_TRUE(settled);
  EXPECT_TRUE(pushed);
  EXPECT_EQ(echoed, std::vector<std::string>{"hi"});

  std::string folder = dataFolder.string();
  // Offset 0 means that starting the environment is the first thing the host asks of the runtime.
  EXPECT_EQ(position("CreateEnvironment flag=1 type=0 folder=" + folder + " no-options sta"), 0u);
  position("CreateCoreWebView2Controller window same-thread");
  for (const char* setting :
       {"put_IsScriptEnabled 1", "put_IsWebMessageEnabled 1", "put_AreDefaultScriptDialogsEnabled 1",
        "put_IsStatusBarEnabled 0", "put_AreDevToolsEnabled 0", "put_AreDefaultContextMenusEnabled 0",
        "put_AreHostObjectsAllowed 0", "put_IsZoomControlEnabled 0", "put_IsBuiltInErrorPageEnabled 1",
        "put_AreBrowserAcceleratorKeysEnabled 0"})
    position(std::string("Settings.") + setting);
  // Together with the list above this shows that exactly these ten settings are touched.
  EXPECT_EQ(count("Settings."), 10u) << calls();
  position("put_IsVisible 1");
  position("MoveFocus 0");
  EXPECT_NE(calls().find("put_Bounds 0 0 420 740\n"), std::string::npos) << calls();
  size_t runtime = calls().find("AddScriptToExecuteOnDocumentCreated (function () {");
  size_t stub = calls().find("AddScriptToExecuteOnDocumentCreated window[\"tvEcho\"]");
  size_t page = position("NavigateToString <p>page</p>");
  EXPECT_LT(runtime, stub);
  EXPECT_LT(stub, page);
  size_t settle = position("ExecuteScript window.__tv.settle(1, true, null);");
  // Holds because the other thread pushes only after it has seen the call settle.
  EXPECT_LT(settle, position("ExecuteScript window.tvUpdate && window.tvUpdate({})"));
  // The message from another document reached nothing.
  EXPECT_EQ(calls().find("settle(2"), std::string::npos);
  // Closing lets go of the handlers and closes the browser, in that order.
  EXPECT_LT(position("remove_WebMessageReceived 1"), position("Close"));
  position("remove_PermissionRequested 2");
  EXPECT_EQ(calls().find("after Close"), std::string::npos) << calls();

  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, DebugTurnsOnDeveloperToolsAndTheContextMenu) {
  // Read when the window is created, so it has to be set first. Without it the three settings
  // checked below are 0.
  options.debug = true;
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  (*created)->destroy();
  (*created)->run();  // returns at once: the window is gone
  position("Settings.put_AreDevToolsEnabled 1");
  position("Settings.put_AreDefaultContextMenusEnabled 1");
  position("Settings.put_AreBrowserAcceleratorKeysEnabled 1");
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, FailedStartYieldsNoWindowAndLeaksNothing) {
  const struct {
    const char* step;
    const char* error;
  } cases[] = {{"environment", "WebView2 environment"}, {"controller", "WebView2 controller"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // SetUp runs once for the whole test, so each case needs its own reset to clear what the one
    // before it left.
    standin.reset();
    standin.fail(c.step);
    auto created = createWebView2Window(options, search);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().text().find(c.error), std::string::npos) << created.error().text();
    // The host's own window has to be gone too; it is looked up by title because a failed start
    // returns no handle.
    EXPECT_EQ(FindWindowW(nullptr, wide(options.title).c_str()), nullptr);
    expectAllReleased();
  }
}

TEST_F(WebView2Host, PushesQueuedBeforeTheLoopWaitForItInOrder) {
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  auto push = makePush(w);
  // Joining at once guarantees that the other thread's push is queued before "second", so the
  // expected order is well defined.
  std::thread([&] { push("first"); }).join();
  push("second");
  // Queued behind both pushes, so the window closes only after they have run.
  w.dispatch([&] { w.destroy(); });
  // Even the push made on the window's own thread is queued rather than run on the spot.
  EXPECT_EQ(calls().find("ExecuteScript first"), std::string::npos);
  w.run();
  EXPECT_LT(position("ExecuteScript first"), position("ExecuteScript second"));
  // Pushes after the window closed are dropped, not run or kept.
  push("late");
  EXPECT_EQ(calls().find("ExecuteScript late"), std::string::npos);
  created->reset();
  expectAllReleased();
}

// An installer replacing or removing the program's files asks it to close
// through the Restart Manager with the messages of a session's end, as
// Windows does at log-off: the window closes and the loop returns, so the
// program stops its tunnel and ends. A session end called off leaves it.
TEST_F(WebView2Host, AnEndingSessionClosesTheWindow) {
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  HWND h = FindWindowW(nullptr, wide(options.title).c_str());
  ASSERT_NE(h, nullptr);
  bool agreed = false, stayed = false, closed = false;
  w.dispatch([&] {
    agreed = SendMessageW(h, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP) != 0;
    SendMessageW(h, WM_ENDSESSION, FALSE, ENDSESSION_CLOSEAPP);
    stayed = IsWindow(h);
    SendMessageW(h, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
    closed = !IsWindow(h);
    if (!closed) w.destroy();
  });
  w.run();
  EXPECT_TRUE(agreed);
  EXPECT_TRUE(stayed);
  EXPECT_TRUE(closed);
  created->reset();
  expectAllReleased();
}

TEST_F(WebView2Host, FittedWindowIsFixedCentredAndHandsFocusToThePage) {
  auto created = createWebView2Window(options, search);
  ASSERT_TRUE(created) << created.error().text();
  WebView& w = **created;
  auto hwnd = static_cast<HWND>(w.handle());
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(FindWindowW(nullptr, wide(options.title).c_str()), hwnd);

  fitWindow(w, 420, 700);  // 96 DPI on the virtual display
  RECT client{}, outer{}, work{};
  GetClientRect(hwnd, &client);
  // A client rectangle starts at 0, 0, so right and bottom are its width and height. The size
  // asked for is that of the page, without the frame.
  EXPECT_EQ(client.right, 420);
  EXPECT_EQ(client.bottom, 700);
  LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX), 0);
  EXPECT_NE(style & WS_MINIMIZEBOX, 0);
  GetWindowRect(hwnd, &outer);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Centring is checked horizontally: in a work area from 0 to 1024, a window 426 wide would start
  // at (1024 - 426) / 2 = 299.
  EXPECT_EQ(outer.left, work.left + ((work.right - work.left) - (outer.right - outer.left)) / 2);
  // The page follows the client area and the window's position.
  position("put_Bounds 0 0 420 700");
  position("NotifyParentWindowPositionChanged");
  // A minimised window hides the page; restoring shows it again.
  ShowWindow(hwnd, SW_MINIMIZE);
  size_t hidden = position("put_IsVisible 0");
  ShowWindow(hwnd, SW_RESTORE);
  // Searching from the hiding onwards keeps the put_IsVisible 1 of the start from satisfying this.
  EXPECT_NE(calls().find("put_IsVisible 1\n", hidden), std::string::npos) << calls();

  // Each time the window takes the focus it hands it to the page.
  auto focusMoves = [&] {
    std::string c = calls();
    size_t n = 0;
    for (size_t at = c.find("MoveFocus 0\n"); at != std::string::npos; at = c.find("MoveFocus 0\n", at + 1)) ++n;
    return n;
  };
  // Creating and restoring the window may already have moved the focus, so only the increase is
  // compared.
  size_t before = focusMoves();
  // Taking the focus away first makes the next call a real change; a window that already has the
  // focus is not told again.
  SetFocus(nullptr);
  SetFocus(hwnd);
  EXPECT_EQ(focusMoves(), before + 1);

  w.destroy();
  created->reset();
  expectAllReleased();
}

// ---- the loader: only an administrator's runtime counts ----------------------

TEST_F(WebView2Host, LoaderFindsTheRegisteredRuntime) {
  auto r = webview2::findRuntime(search);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->version, kVersion);
  EXPECT_EQ(r->folder, runtimeFolder.string());
  // Finding goes by the registration alone to the caller; this checks that the result can also be
  // loaded.
  EXPECT_TRUE(webview2::loadRuntime(*r));
}

TEST_F(WebView2Host, UserControlledRuntimesAreIgnored) {
  webview2::RuntimeSearch other{ofThisRun("{0D4C8F3E-9B61-4F7A-8E25-61C0B7A9D4F2}")};
  auto cleanup = [&] {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      deleteKey(root, webview2::clientsKey(other));
      deleteKey(root, webview2::clientStateKey(other));
    }
    (void)sys::unsetEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER");
  };
  const std::string userFolder =
      (fs::temp_directory_path() / ("tv-user-runtime-" + std::to_string(GetCurrentProcessId())) / kVersion).string();
  const std::string pf = programFilesX86().string();
  const struct {
    const char* name;
    HKEY root;
    std::string version;
    std::string folder;
  } cases[] = {
      {"nothing registered", nullptr, "", ""},
      {"per-user runtime only", HKEY_CURRENT_USER, kVersion, runtimeFolder.string()},
      {"machine runtime in a user's folder", HKEY_LOCAL_MACHINE, kVersion, userFolder},
      {"climbing out of program files", HKEY_LOCAL_MACHINE, kVersion, pf + "\\TavrinTest\\..\\..\\Users\\Public"},
      {"version 0.0.0.0", HKEY_LOCAL_MACHINE, "0.0.0.0", runtimeFolder.string()},
      {"registered folder without the library", HKEY_LOCAL_MACHINE, kVersion,
       runtimeFolder.parent_path().parent_path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cleanup();
    if (c.root) {
      setString(c.root, webview2::clientsKey(other), L"pv", c.version);
      setString(c.root, webview2::clientStateKey(other), L"EBWebView", c.folder);
    }
    // Microsoft's loader would take the runtime from here.
    ASSERT_TRUE(sys::setEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", runtimeFolder.string()));
    auto found = webview2::findRuntime(other);
    EXPECT_FALSE(found);
    auto created = createWebView2Window(options, other);
    ASSERT_FALSE(created);
    // Only the per-user runtime is named as such, up to the window's error.
    bool userOnly = c.root == HKEY_CURRENT_USER;
    if (!found) {
      EXPECT_EQ(found.error().find<RuntimeOnlyForUser>() != nullptr, userOnly) << found.error().text();
    }
    EXPECT_EQ(created.error().find<RuntimeOnlyForUser>() != nullptr, userOnly) << created.error().text();
  }
  cleanup();
  EXPECT_EQ(calls().find("CreateEnvironment"), std::string::npos);
}

TEST(WebView2Loader, InsideProgramFiles) {
  // One root ends in a backslash and the other does not; both forms must work.
  const std::string roots[] = {"C:\\Program Files", "C:\\Program Files (x86)\\"};
  // The roots themselves do not count as inside. "C:\Program Files Evil\x" begins with a root's
  // text, but a space follows where a separator is needed. Dot parts, empty parts, forward
  // slashes, colons after the drive and network or device prefixes are turned down outright rather
  // than resolved.
  const struct {
    const char* folder;
    bool inside;
  } cases[] = {
      {"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91", true},
      {"c:\\program files\\Microsoft\\EdgeWebView", true},
      {"C:\\Program Files", false},
      {"C:\\Program Files\\", false},
      {"C:\\Program Files Evil\\x", false},
      {"C:\\Program Files\\..\\Users\\x", false},
      {"C:\\Program Files\\.\\x", false},
      {"C:\\Program Files\\x\\\\y", false},
      {"C:\\Program Files/x", false},
      {"C:\\Program Files\\x:stream", false},
      {"\\\\server\\share\\Program Files\\x", false},
      {"\\\\?\\C:\\Program Files\\x", false},
      {"Program Files\\x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(webview2::insideProgramFiles(c.folder, roots), c.inside) << c.folder;
}

}  // namespace
}  // namespace tv::shell
