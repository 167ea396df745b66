#ifdef _WIN32
// WinHTTP through the seam. Its time-outs are per phase (lookup, connect,
// send, each receive), so every phase gets what is left of the request's one
// overall deadline, and a watchdog closes the request at that deadline: a
// lookup and a connect that each nearly used up their share cannot together
// take longer than the whole. The same watchdog closes the request at once
// when the program cancels its requests.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "api/transport.h"
#include "api/url.h"
#include "api/winhttp_values.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::api {
namespace {

using HINTERNET = void*;
using sys::Proc;

using namespace winhttp;

Proc<HINTERNET(const char16_t*, uint32_t, const char16_t*, const char16_t*, uint32_t)> kOpen("winhttp.dll",
                                                                                            "WinHttpOpen");
Proc<HINTERNET(HINTERNET, const char16_t*, uint16_t, uint32_t)> kConnect("winhttp.dll", "WinHttpConnect");
Proc<HINTERNET(HINTERNET, const char16_t*, const char16_t*, const char16_t*, const char16_t*, const char16_t**,
               uint32_t)>
    kOpenRequest("winhttp.dll", "WinHttpOpenRequest");
Proc<int32_t(HINTERNET, int32_t, int32_t, int32_t, int32_t)> kSetTimeouts("winhttp.dll", "WinHttpSetTimeouts");
Proc<int32_t(HINTERNET, uint32_t, void*, uint32_t)> kSetOption("winhttp.dll", "WinHttpSetOption");
Proc<int32_t(HINTERNET, const char16_t*, uint32_t, uint32_t)> kAddRequestHeaders("winhttp.dll",
                                                                                 "WinHttpAddRequestHeaders");
Proc<int32_t(HINTERNET, const char16_t*, uint32_t, void*, uint32_t, uint32_t, uintptr_t)> kSendRequest(
    "winhttp.dll", "WinHttpSendRequest");
Proc<int32_t(HINTERNET, void*)> kReceiveResponse("winhttp.dll", "WinHttpReceiveResponse");
Proc<int32_t(HINTERNET, uint32_t, const char16_t*, void*, uint32_t*, uint32_t*)> kQueryHeaders(
    "winhttp.dll", "WinHttpQueryHeaders");
Proc<int32_t(HINTERNET, void*, uint32_t, uint32_t*)> kReadData("winhttp.dll", "WinHttpReadData");
Proc<int32_t(HINTERNET, uint32_t*)> kQueryDataAvailable("winhttp.dll", "WinHttpQueryDataAvailable");
Proc<int32_t(HINTERNET)> kCloseHandle("winhttp.dll", "WinHttpCloseHandle");
Proc<uint32_t()> kGetLastError("kernel32.dll", "GetLastError");

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) kCloseHandle(h);
  }
};

// Closes `request` at `deadline`, or at once when cancelled, unless ended
// first. Closing a request handle ends a call blocked on it in another
// thread. Declared after the handle, so it ends first and the handle is not
// closed twice.
class Watchdog {
 public:
  Watchdog(Handle& request, std::chrono::steady_clock::time_point deadline) : request_(request) {
    thread_ = std::thread([this, h = request.h, deadline] {
      std::unique_lock lock(mu_);
      cv_.wait_until(lock, deadline, [&] { return done_ || cancelled_; });
      if (done_) return;
      fired_ = true;
      kCloseHandle(h);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (fired_) request_.h = nullptr;
  }
  void cancel() {
    {
      std::lock_guard lock(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }
  // Why the request ended early: none while it has not been closed.
  std::optional<tv::Error> closedBecause() {
    std::lock_guard lock(mu_);
    if (!fired_) return std::nullopt;
    return cancelled_ ? cancelledError() : tv::Error("WinHTTP: time-out");
  }

 private:
  Handle& request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, fired_ = false, cancelled_ = false;
  std::thread thread_;
};

// The requests in flight, so that cancelAll can close them; once cancelled,
// no request starts.
class InFlight {
 public:
  // False when cancelled already: the request must not go out.
  bool enter(Watchdog* w) {
    std::lock_guard lock(mu_);
    if (cancelled_) return false;
    watchdogs_.insert(w);
    return true;
  }
  void leave(Watchdog* w) {
    std::lock_guard lock(mu_);
    watchdogs_.erase(w);
  }
  bool cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  void cancelAll() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (Watchdog* w : watchdogs_) w->cancel();
  }

 private:
  std::mutex mu_;
  bool cancelled_ = false;
  std::set<Watchdog*> watchdogs_;  // each leaves before it ends
};

// Enrols a request's watchdog for its lifetime; declared after the watchdog,
// so it leaves first.
class Enrolment {
 public:
  Enrolment(InFlight& all, Watchdog& w) : all_(all), w_(w), in_(all.enter(&w)) {}
  ~Enrolment() {
    if (in_) all_.leave(&w_);
  }
  explicit operator bool() const { return in_; }

 private:
  InFlight& all_;
  Watchdog& w_;
  bool in_;
};

// The failing call's code; GetLastError is resolved up front (in the
// constructor) so that its own lookup cannot overwrite the code.
tv::Error codeError(const char* step, uint32_t code) {
  return tv::Error(std::string(step) + ": " + systemMessage(code), tv::Error::system(code));
}
tv::Error lastError(const char* step) { return codeError(step, kGetLastError()); }

class WinHTTPTransport final : public Transport {
 public:
  WinHTTPTransport(std::string agent, std::chrono::milliseconds timeout, size_t maxBody)
      : timeout_(timeout), maxBody_(maxBody) {
    kGetLastError.get();
    session_.h = openSession(utf8::toUtf16(agent));
  }

  Result<HTTPResponse> roundTrip(const HTTPRequest& req) override {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + timeout_;
    // What is left of the deadline, at least 1 ms (0 would mean forever).
    auto left = [&]() -> int32_t {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      return static_cast<int32_t>(std::clamp<int64_t>(ms, 1, INT32_MAX));
    };
    auto expired = [&] { return Clock::now() >= deadline; };
    if (inFlight_.cancelled()) return fail(cancelledError());
    if (!session_.h) return fail(lastError("WinHttpOpen"));
    auto url = parseURL(req.url);
    if (!url) return fail(url.error());
    auto host = utf8::toUtf16(url->host);
    Handle conn{kConnect(session_.h, host.c_str(), url->port, 0)};
    if (!conn.h) return fail(lastError("WinHttpConnect"));
    auto verb = utf8::toUtf16(req.method);
    auto path = utf8::toUtf16(url->path);
    Handle request{kOpenRequest(conn.h, verb.c_str(), path.c_str(), nullptr, nullptr, nullptr,
                                url->https ? kFlagSecure : 0)};
    if (!request.h) return fail(lastError("WinHttpOpenRequest"));
    Watchdog watchdog(request, deadline);
    Enrolment enrolled(inFlight_, watchdog);
    if (!enrolled) return fail(cancelledError());
    auto failed = [&](const char* step) {
      uint32_t code = kGetLastError();  // before the watchdog's lock can touch it
      return watchdog.closedBecause().value_or(codeError(step, code));
    };
    // Past the deadline or closed by the watchdog.
    auto ended = [&] { return watchdog.closedBecause().value_or(tv::Error("WinHTTP: time-out")); };
    // A redirect would carry the request, its session token included, to
    // wherever the answer points: a request that cannot refuse them does not
    // go out.
    uint32_t feature = kDisableRedirects;
    if (!kSetOption(request.h, kOptionDisableFeature, &feature, sizeof feature))
      return fail(failed("WinHttpSetOption"));
    for (const auto& [k, v] : req.headers) {
      auto line = utf8::toUtf16(k + ": " + v);
      if (!kAddRequestHeaders(request.h, line.c_str(), static_cast<uint32_t>(line.size()),
                              kAddReqFlagAdd | kAddReqFlagReplace))
        return fail(failed("WinHttpAddRequestHeaders"));
    }
    int32_t t = left();
    kSetTimeouts(request.h, t, t, t, t);
    setReceiveTimeout(request.h, t);
    void* body = req.hasBody ? const_cast<char*>(req.body.data()) : nullptr;
    auto bodyLen = static_cast<uint32_t>(req.hasBody ? req.body.size() : 0);
    if (!kSendRequest(request.h, nullptr, 0, body, bodyLen, bodyLen, 0)) return fail(failed("WinHttpSendRequest"));
    if (!setReceiveTimeout(request.h, left()) || expired()) return fail(ended());
    if (!kReceiveResponse(request.h, nullptr)) return fail(failed("WinHttpReceiveResponse"));
    uint32_t status = 0, size = sizeof status;
    if (!kQueryHeaders(request.h, kQueryStatusCode | kQueryFlagNumber, nullptr, &status, &size, nullptr))
      return fail(failed("WinHttpQueryHeaders"));
    HTTPResponse resp;
    resp.status = status;
    char buf[16384];
    while (resp.body.size() < maxBody_) {
      if (expired() || !setReceiveTimeout(request.h, left())) return fail(ended());
      // Reading only what has arrived keeps each read short, so the deadline
      // is looked at between pieces even when the server sends slowly.
      uint32_t avail = 0;
      if (!kQueryDataAvailable(request.h, &avail)) return fail(failed("WinHttpQueryDataAvailable"));
      if (avail == 0) break;
      uint32_t want = static_cast<uint32_t>(std::min<size_t>({sizeof buf, maxBody_ - resp.body.size(), avail}));
      uint32_t got = 0;
      if (!kReadData(request.h, buf, want, &got)) return fail(failed("WinHttpReadData"));
      if (got == 0) break;
      resp.body.append(buf, got);
    }
    return resp;
  }

  void cancelAll() override { inFlight_.cancelAll(); }

 private:
  // The automatic type follows the user's proxy settings and PAC script, as
  // the browser does. Windows before 8.1 does not know it and says
  // ERROR_INVALID_PARAMETER; asking the system itself is surer than a version
  // number, which Windows reports differently per executable manifest. Those
  // systems get the proxy set for WinHTTP (netsh winhttp).
  static HINTERNET openSession(const std::u16string& agent) {
    if (HINTERNET h = kOpen(agent.c_str(), kAccessTypeAutomaticProxy, nullptr, nullptr, 0)) return h;
    if (kGetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    return kOpen(agent.c_str(), kAccessTypeDefaultProxy, nullptr, nullptr, 0);
  }

  static bool setReceiveTimeout(HINTERNET h, int32_t ms) {
    return kSetOption(h, kOptionReceiveTimeout, &ms, sizeof ms) &&
           kSetOption(h, kOptionReceiveResponseTimeout, &ms, sizeof ms);
  }

  std::chrono::milliseconds timeout_;
  size_t maxBody_;
  Handle session_;
  InFlight inFlight_;
};

}  // namespace

std::unique_ptr<Transport> newTransport(std::string agent, std::chrono::milliseconds timeout, size_t maxBody) {
  return std::make_unique<WinHTTPTransport>(std::move(agent), timeout, maxBody);
}

}  // namespace tv::api
#endif
