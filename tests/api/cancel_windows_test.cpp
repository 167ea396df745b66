// Ending a request early never uses a WinHTTP handle after it is closed. A
// "winhttp.dll" of the test's own in the seam's table passes every call on to
// the system's WinHTTP and records, as a misuse, any call made with a handle
// already closed and any close of a handle while a call on it still runs in
// another thread (a synchronous call has no documented way to be cut short).
// It also passes on the notifications, to see each request's last one come
// after its close and nothing after it. The server is real, on 127.0.0.1.
// Windows build only (runs under Wine).
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/transport.h"
#include "api/winhttp_values.h"
#include "http_server.h"
#include "sys/seam.h"

namespace tv::api {
namespace {

using HINTERNET = void*;

// What the stand-in saw.
struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;           // every call's name, in order
  std::set<HINTERNET> open, closed;         // handles as they are now
  std::multimap<HINTERNET, DWORD> inside;   // calls running, by handle, with their thread
  std::vector<std::string> misuse;
  int opened = 0, closes = 0;
  // Notifications: the transport's callback per handle, and the handles
  // whose last notification (HANDLE_CLOSING) came.
  std::map<HINTERNET, void(CALLBACK*)(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD)> callbacks;
  std::set<HINTERNET> notifying;
  int lastNotifications = 0;

  // The misuse list as one text.
  std::string misuseText() {
    std::lock_guard lock(mu);
    std::string out;
    for (auto& m : misuse) out += m + "\n";
    return out;
  }
  // Waits until `second` was called after `first`.
  void awaitCallAfter(const std::string& first, const std::string& second) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] {
      bool seen = false;
      for (auto& c : calls) {
        if (c == first) seen = true;
        else if (seen && c == second) return true;
      }
      return false;
    });
  }
};
Watch* watch = nullptr;

// One call with a handle, from its start to its end.
class Use {
 public:
  Use(const char* name, HINTERNET h) : h_(h) {
    std::lock_guard lock(watch->mu);
    watch->calls.push_back(name);
    if (watch->closed.count(h)) watch->misuse.push_back(std::string(name) + " with a closed handle");
    it_ = watch->inside.emplace(h, GetCurrentThreadId());
    watch->cv.notify_all();
  }
  ~Use() {
    std::lock_guard lock(watch->mu);
    watch->inside.erase(it_);
  }

 private:
  HINTERNET h_;
  std::multimap<HINTERNET, DWORD>::iterator it_;
};

// A handle the system gave out: its value may be one closed before.
HINTERNET opened(HINTERNET h) {
  if (!h) return h;
  std::lock_guard lock(watch->mu);
  watch->closed.erase(h);
  watch->open.insert(h);
  ++watch->opened;
  return h;
}

template <class Fn>
Fn real(const char* name) {
  auto r = sys::resolve("winhttp.dll", name);
  return r ? reinterpret_cast<Fn>(*r) : nullptr;
}

using OpenFn = HINTERNET(WINAPI*)(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD);
using ConnectFn = HINTERNET(WINAPI*)(HINTERNET, LPCWSTR, WORD, DWORD);
using OpenRequestFn = HINTERNET(WINAPI*)(HINTERNET, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR*, DWORD);
using SetTimeoutsFn = BOOL(WINAPI*)(HINTERNET, int, int, int, int);
using SetOptionFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPVOID, DWORD);
using AddHeadersFn = BOOL(WINAPI*)(HINTERNET, LPCWSTR, DWORD, DWORD);
using SendFn = BOOL(WINAPI*)(HINTERNET, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR);
using ReceiveFn = BOOL(WINAPI*)(HINTERNET, LPVOID);
using QueryHeadersFn = BOOL(WINAPI*)(HINTERNET, DWORD, LPCWSTR, LPVOID, LPDWORD, LPDWORD);
using ReadFn = BOOL(WINAPI*)(HINTERNET, LPVOID, DWORD, LPDWORD);
using AvailableFn = BOOL(WINAPI*)(HINTERNET, LPDWORD);
using CloseFn = BOOL(WINAPI*)(HINTERNET);
using CallbackFn = void(CALLBACK*)(HINTERNET, DWORD_PTR, DWORD, LPVOID, DWORD);
using SetCallbackFn = CallbackFn(WINAPI*)(HINTERNET, CallbackFn, DWORD, DWORD_PTR);

struct Real {
  OpenFn open = real<OpenFn>("WinHttpOpen");
  ConnectFn connect = real<ConnectFn>("WinHttpConnect");
  OpenRequestFn openRequest = real<OpenRequestFn>("WinHttpOpenRequest");
  SetTimeoutsFn setTimeouts = real<SetTimeoutsFn>("WinHttpSetTimeouts");
  SetOptionFn setOption = real<SetOptionFn>("WinHttpSetOption");
  AddHeadersFn addHeaders = real<AddHeadersFn>("WinHttpAddRequestHeaders");
  SendFn send = real<SendFn>("WinHttpSendRequest");
  ReceiveFn receive = real<ReceiveFn>("WinHttpReceiveResponse");
  QueryHeadersFn queryHeaders = real<QueryHeadersFn>("WinHttpQueryHeaders");
  ReadFn read = real<ReadFn>("WinHttpReadData");
  AvailableFn available = real<AvailableFn>("WinHttpQueryDataAvailable");
  CloseFn close = real<CloseFn>("WinHttpCloseHandle");
  SetCallbackFn setCallback = real<SetCallbackFn>("WinHttpSetStatusCallback");
};
Real* sys_ = nullptr;

HINTERNET WINAPI open(LPCWSTR agent, DWORD, LPCWSTR proxy, LPCWSTR bypass, DWORD flags) {
  // The loopback server needs no proxy.
  return opened(sys_->open(agent, 0, proxy, bypass, flags));
}
HINTERNET WINAPI connect(HINTERNET s, LPCWSTR host, WORD port, DWORD r) {
  HINTERNET h;
  {
    Use u("WinHttpConnect", s);
    h = sys_->connect(s, host, port, r);
  }
  return opened(h);
}
HINTERNET WINAPI openRequest(HINTERNET c, LPCWSTR verb, LPCWSTR path, LPCWSTR version, LPCWSTR referrer,
                             LPCWSTR* types, DWORD flags) {
  HINTERNET h;
  {
    Use u("WinHttpOpenRequest", c);
    h = sys_->openRequest(c, verb, path, version, referrer, types, flags);
  }
  return opened(h);
}
BOOL WINAPI setTimeouts(HINTERNET h, int a, int b, int c, int d) {
  Use u("WinHttpSetTimeouts", h);
  return sys_->setTimeouts(h, a, b, c, d);
}
BOOL WINAPI setOption(HINTERNET h, DWORD o, LPVOID v, DWORD n) {
  Use u("WinHttpSetOption", h);
  return sys_->setOption(h, o, v, n);
}
BOOL WINAPI addHeaders(HINTERNET h, LPCWSTR s, DWORD n, DWORD m) {
  Use u("WinHttpAddRequestHeaders", h);
  return sys_->addHeaders(h, s, n, m);
}
BOOL WINAPI sendRequest(HINTERNET h, LPCWSTR hs, DWORD hn, LPVOID b, DWORD bn, DWORD total, DWORD_PTR ctx) {
  Use u("WinHttpSendRequest", h);
  return sys_->send(h, hs, hn, b, bn, total, ctx);
}
BOOL WINAPI receive(HINTERNET h, LPVOID r) {
  Use u("WinHttpReceiveResponse", h);
  return sys_->receive(h, r);
}
BOOL WINAPI queryHeaders(HINTERNET h, DWORD l, LPCWSTR n, LPVOID b, LPDWORD bn, LPDWORD i) {
  Use u("WinHttpQueryHeaders", h);
  return sys_->queryHeaders(h, l, n, b, bn, i);
}
BOOL WINAPI readData(HINTERNET h, LPVOID b, DWORD n, LPDWORD got) {
  Use u("WinHttpReadData", h);
  return sys_->read(h, b, n, got);
}
BOOL WINAPI available(HINTERNET h, LPDWORD n) {
  Use u("WinHttpQueryDataAvailable", h);
  return sys_->available(h, n);
}
// Every notification passes here on its way to the transport's callback.
void CALLBACK notify(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  CallbackFn f;
  {
    std::lock_guard lock(watch->mu);
    if (!watch->notifying.count(h)) watch->misuse.push_back("a notification after HANDLE_CLOSING");
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING && !watch->closed.count(h))
      watch->misuse.push_back("HANDLE_CLOSING for a handle not closed");
    f = watch->callbacks[h];
  }
  f(h, context, status, info, length);
  if (status != WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) return;
  std::lock_guard lock(watch->mu);
  watch->notifying.erase(h);
  ++watch->lastNotifications;
  watch->cv.notify_all();
}

CallbackFn WINAPI setCallback(HINTERNET h, CallbackFn f, DWORD flags, DWORD_PTR r) {
  Use u("WinHttpSetStatusCallback", h);
  {
    std::lock_guard lock(watch->mu);
    watch->callbacks[h] = f;
    watch->notifying.insert(h);
  }
  return sys_->setCallback(h, f ? &notify : nullptr, flags, r);
}
BOOL WINAPI closeHandle(HINTERNET h) {
  {
    std::lock_guard lock(watch->mu);
    watch->calls.push_back("WinHttpCloseHandle");
    if (watch->closed.count(h)) watch->misuse.push_back("WinHttpCloseHandle twice on one handle");
    auto [b, e] = watch->inside.equal_range(h);
    for (auto it = b; it != e; ++it)
      if (it->second != GetCurrentThreadId())
        watch->misuse.push_back("WinHttpCloseHandle while a call with the handle runs in another thread");
    watch->closed.insert(h);
    watch->open.erase(h);
    ++watch->closes;
    watch->cv.notify_all();
  }
  return sys_->close(h);
}

class StandIn {
 public:
  StandIn() {
    watch = &watch_;
    sys_ = &real_;
    sys::installLibrary("winhttp.dll", {
                                           {"WinHttpOpen", reinterpret_cast<void*>(&open)},
                                           {"WinHttpConnect", reinterpret_cast<void*>(&connect)},
                                           {"WinHttpOpenRequest", reinterpret_cast<void*>(&openRequest)},
                                           {"WinHttpSetTimeouts", reinterpret_cast<void*>(&setTimeouts)},
                                           {"WinHttpSetOption", reinterpret_cast<void*>(&setOption)},
                                           {"WinHttpAddRequestHeaders", reinterpret_cast<void*>(&addHeaders)},
                                           {"WinHttpSendRequest", reinterpret_cast<void*>(&sendRequest)},
                                           {"WinHttpReceiveResponse", reinterpret_cast<void*>(&receive)},
                                           {"WinHttpQueryHeaders", reinterpret_cast<void*>(&queryHeaders)},
                                           {"WinHttpReadData", reinterpret_cast<void*>(&readData)},
                                           {"WinHttpQueryDataAvailable", reinterpret_cast<void*>(&available)},
                                           {"WinHttpCloseHandle", reinterpret_cast<void*>(&closeHandle)},
                                           {"WinHttpSetStatusCallback", reinterpret_cast<void*>(&setCallback)},
                                       });
  }
  ~StandIn() {
    sys::uninstallLibrary("winhttp.dll");
    watch = nullptr;
  }
  Watch& seen() { return watch_; }

 private:
  Watch watch_;
  Real real_;
};

// The failure answer of WinHttpSetStatusCallback is a cast in the header,
// which cannot be compared at compile time.
TEST(WinHttpValues, InvalidStatusCallback) {
  EXPECT_EQ(reinterpret_cast<intptr_t>(WINHTTP_INVALID_STATUS_CALLBACK), winhttp::kInvalidStatusCallback);
}

TEST(WinHttpCancel, NoHandleIsUsedAfterItIsClosed) {
  const std::string body = "{\"countries\":[{\"code\":\"de\",\"name\":\"Germany\"}]}";
  enum class End { answer, cancelWhileReadingBody, deadlineWhileWaitingForHeaders };
  const struct {
    const char* name;
    tv::testing::Reply reply;
    std::chrono::milliseconds timeout;
    End end;
  } cases[] = {
      {"a whole answer", {.status = 200, .body = body}, std::chrono::seconds(10), End::answer},
      {"cancelled while the body is read", {.status = 200, .body = body, .stallAfter = 10}, std::chrono::seconds(10),
       End::cancelWhileReadingBody},
      {"deadline while waiting for the headers", {.hang = true}, std::chrono::milliseconds(300),
       End::deadlineWhileWaitingForHeaders},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn standIn;
    Watch& w = standIn.seen();
    auto server = std::make_unique<tv::testing::HTTPServer>([&](const tv::testing::Request&) { return c.reply; });
    auto t = newTransport("tavrin-test", c.timeout, 1 << 20);
    Result<HTTPResponse> r = fail(tv::Error("not run"));
    std::thread request([&] { r = t->roundTrip({"GET", server->url() + "/api/v1/servers", {}, false, ""}); });
    auto cancelledAt = std::chrono::steady_clock::time_point::max();
    if (c.end == End::cancelWhileReadingBody) {
      // Part of the body is in and the transport waits for the rest.
      w.awaitCallAfter("WinHttpReadData", "WinHttpQueryDataAvailable");
      cancelledAt = std::chrono::steady_clock::now();
      t->cancelAll();
    }
    request.join();
    // A cancel ends the request at once, whether or not the system has done
    // with the closed handle yet (Wine goes on with a stalled read until the
    // server lets go or the read's time-out runs out).
    if (c.end == End::cancelWhileReadingBody) {
      EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, c.timeout / 2);
    }
    t.reset();
    switch (c.end) {
      case End::answer:
        EXPECT_TRUE(r);
        if (r) {
          EXPECT_EQ(r->status, 200);
          EXPECT_EQ(r->body, body);
        }
        break;
      case End::cancelWhileReadingBody:
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_TRUE(isCancelled(r.error())) << r.error().text();
        }
        break;
      case End::deadlineWhileWaitingForHeaders:
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_FALSE(isCancelled(r.error())) << r.error().text();
        }
        break;
    }
    // Once the server lets go of a stalled answer, the system ends the
    // closed request and its last notification comes, after which the
    // transport's memory for it is freed.
    server.reset();
    std::unique_lock lock(w.mu);
    EXPECT_TRUE(w.cv.wait_for(lock, std::chrono::seconds(30), [&] { return w.notifying.empty(); }))
        << w.notifying.size() << " requests never had their last notification";
    EXPECT_EQ(w.lastNotifications, 1);
    EXPECT_TRUE(w.open.empty()) << w.open.size() << " handles left open";
    EXPECT_EQ(w.closes, w.opened);
    lock.unlock();
    EXPECT_EQ(w.misuseText(), "");
  }
}

}  // namespace
}  // namespace tv::api
#endif
