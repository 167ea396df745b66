#ifdef _WIN32
// WinHTTP through the seam, asynchronous: every exchange on a request
// (sending, the headers, each piece of the body) starts with a call that
// returns at once and completes through a status callback, while the
// requesting thread waits for that completion, the request's one overall
// deadline or a cancel. Ending a request early is closing its handle, which
// WinHTTP documents as the cancel of an asynchronous request; the requesting
// thread is the only one that ever calls WinHTTP with the handle, and the
// memory WinHTTP reports into lives until the handle's last notification.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <set>
#include <utility>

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
Proc<StatusCallback(HINTERNET, StatusCallback, uint32_t, uintptr_t)> kSetStatusCallback("winhttp.dll",
                                                                                       "WinHttpSetStatusCallback");
Proc<uint32_t()> kGetLastError("kernel32.dll", "GetLastError");

struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) kCloseHandle(h);
  }
};

// The failing call's code; GetLastError is resolved up front (in the
// constructor) so that its own lookup cannot overwrite the code.
tv::Error codeError(const char* step, uint32_t code) {
  return tv::Error(std::string(step) + ": " + systemMessage(code), tv::Error::system(code));
}
tv::Error lastError(const char* step) { return codeError(step, kGetLastError()); }

// One request's meeting point with WinHTTP's callback, which may run on a
// thread of WinHTTP's own or inside the call that started the exchange,
// before that call returns. One exchange is outstanding at a time.
//
// It also holds what WinHTTP reads from or writes into while an exchange is
// outstanding, so it is shared: by the requesting thread, and by WinHTTP
// from the moment its notifications come here until the request handle's
// last one (HANDLE_CLOSING). The last to let go frees it, so a cancel need
// not wait for the system to be done with the closed handle.
class Exchange {
 public:
  enum class Woke { completed, deadline, cancelled };

  static Exchange* create() { return new Exchange; }
  void hold() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Before an exchange starts.
  void expect() {
    std::lock_guard lock(mu_);
    done_ = false;
  }
  // Waits for the outstanding exchange to complete; a cancel comes first.
  Woke await(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return done_ || cancelled_; });
    if (cancelled_) return Woke::cancelled;
    return done_ ? Woke::completed : Woke::deadline;
  }
  void cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    cv_.notify_all();
  }
  // The completed exchange: its status, and the error code of a
  // REQUEST_ERROR or the byte count of DATA_AVAILABLE and READ_COMPLETE.
  std::pair<uint32_t, uint32_t> outcome() {
    std::lock_guard lock(mu_);
    return {status_, value_};
  }
  // From the callback.
  void complete(uint32_t status, uint32_t value) {
    std::lock_guard lock(mu_);
    status_ = status;
    value_ = value;
    done_ = true;
    cv_.notify_all();
  }

  std::string body;  // the request's body, read by WinHTTP until the answer's headers come
  char buf[16384];   // where each piece of the answer is read

 private:
  Exchange() = default;
  ~Exchange() = default;

  std::atomic<int> refs_{1};
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false, cancelled_ = false;
  uint32_t status_ = 0, value_ = 0;
};

void onStatus(void*, uintptr_t context, uint32_t status, void* info, uint32_t length) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (!x) return;
  switch (status) {
    case kStatusSendRequestComplete:
    case kStatusHeadersAvailable: x->complete(status, 0); break;
    case kStatusDataAvailable: x->complete(status, *static_cast<const uint32_t*>(info)); break;
    case kStatusReadComplete: x->complete(status, length); break;
    case kStatusRequestError: x->complete(status, static_cast<const AsyncResult*>(info)->dwError); break;
    case kStatusHandleClosing: x->release(); break;  // nothing comes after it
    default: break;
  }
}

// A request handle and its exchange. Closing the handle cancels what is
// outstanding; it is closed only here, by the requesting thread, which
// never touches it again.
class Request {
 public:
  explicit Request(HINTERNET h) : h_(h), x_(Exchange::create()) {}
  Request(const Request&) = delete;
  // A handle that would not close may still report: WinHTTP's share of the
  // exchange is then never let go.
  ~Request() {
    if (h_) kCloseHandle(h_);
    x_->release();
  }
  HINTERNET get() const { return h_; }
  Exchange& exchange() const { return *x_; }
  explicit operator bool() const { return h_ != nullptr; }
  // Sends the handle's notifications to the exchange.
  Status report() {
    auto context = reinterpret_cast<uintptr_t>(x_);
    if (!kSetOption(h_, kOptionContextValue, &context, sizeof context)) return fail(lastError("WinHttpSetOption"));
    x_->hold();  // WinHTTP's share, let go at HANDLE_CLOSING
    auto previous = kSetStatusCallback(h_, &onStatus, kCallbackFlagAllCompletions | kCallbackFlagHandleClosing, 0);
    if (reinterpret_cast<intptr_t>(previous) == kInvalidStatusCallback) {
      auto e = lastError("WinHttpSetStatusCallback");
      x_->release();
      return fail(e);
    }
    return {};
  }

 private:
  HINTERNET h_;
  Exchange* x_;
};

// The requests in flight, so that cancelAll can wake them; once cancelled,
// no request starts.
class InFlight {
 public:
  // False when cancelled already: the request must not go out.
  bool enter(Exchange* x) {
    std::lock_guard lock(mu_);
    if (cancelled_) return false;
    exchanges_.insert(x);
    return true;
  }
  void leave(Exchange* x) {
    std::lock_guard lock(mu_);
    exchanges_.erase(x);
  }
  bool cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }
  void cancelAll() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (Exchange* x : exchanges_) x->cancel();
  }

 private:
  std::mutex mu_;
  bool cancelled_ = false;
  std::set<Exchange*> exchanges_;  // each leaves before it ends
};

// Enrols a request's exchange for its lifetime; declared after the request,
// so it leaves before the request is closed.
class Enrolment {
 public:
  Enrolment(InFlight& all, Exchange& x) : all_(all), x_(x), in_(all.enter(&x)) {}
  ~Enrolment() {
    if (in_) all_.leave(&x_);
  }
  explicit operator bool() const { return in_; }

 private:
  InFlight& all_;
  Exchange& x_;
  bool in_;
};

tv::Error timedOut() { return tv::Error("WinHTTP: time-out"); }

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
    if (inFlight_.cancelled()) return fail(cancelledError());
    if (!session_.h) return fail(lastError("WinHttpOpen"));
    auto url = parseURL(req.url);
    if (!url) return fail(url.error());
    auto host = utf8::toUtf16(url->host);
    Handle conn{kConnect(session_.h, host.c_str(), url->port, 0)};
    if (!conn.h) return fail(lastError("WinHttpConnect"));
    auto verb = utf8::toUtf16(req.method);
    auto path = utf8::toUtf16(url->path);
    Request request(kOpenRequest(conn.h, verb.c_str(), path.c_str(), nullptr, nullptr, nullptr,
                                 url->https ? kFlagSecure : 0));
    if (!request) return fail(lastError("WinHttpOpenRequest"));
    if (auto r = request.report(); !r) return fail(r.error());
    Exchange& x = request.exchange();
    Enrolment enrolled(inFlight_, x);
    if (!enrolled) return fail(cancelledError());
    // Starts one exchange and waits for it: its byte count, or why not.
    auto exchange = [&](const char* step, auto start) -> Result<uint32_t> {
      if (Clock::now() >= deadline) return fail(timedOut());
      x.expect();
      if (!start()) return fail(lastError(step));
      switch (x.await(deadline)) {
        case Exchange::Woke::cancelled: return fail(cancelledError());
        case Exchange::Woke::deadline: return fail(timedOut());
        case Exchange::Woke::completed: break;
      }
      auto [status, value] = x.outcome();
      if (status == kStatusRequestError) return fail(codeError(step, value));
      return value;
    };
    HINTERNET h = request.get();
    // A redirect would carry the request, its session token included, to
    // wherever the answer points: a request that cannot refuse them does not
    // go out.
    uint32_t feature = kDisableRedirects;
    if (!kSetOption(h, kOptionDisableFeature, &feature, sizeof feature)) return fail(lastError("WinHttpSetOption"));
    for (const auto& [k, v] : req.headers) {
      auto line = utf8::toUtf16(k + ": " + v);
      if (!kAddRequestHeaders(h, line.c_str(), static_cast<uint32_t>(line.size()), kAddReqFlagAdd | kAddReqFlagReplace))
        return fail(lastError("WinHttpAddRequestHeaders"));
    }
    // WinHTTP's own time-outs, per phase, are what is left of the deadline
    // too: a stack slow to end a closed request still ends it by then.
    int32_t t = left();
    kSetTimeouts(h, t, t, t, t);
    setReceiveTimeout(h, t);
    x.body = req.body;
    void* body = req.hasBody ? x.body.data() : nullptr;
    auto bodyLen = static_cast<uint32_t>(req.hasBody ? x.body.size() : 0);
    auto context = reinterpret_cast<uintptr_t>(&x);
    if (auto r = exchange("WinHttpSendRequest",
                          [&] { return kSendRequest(h, nullptr, 0, body, bodyLen, bodyLen, context); });
        !r)
      return fail(r.error());
    if (!setReceiveTimeout(h, left())) return fail(lastError("WinHttpSetOption"));
    if (auto r = exchange("WinHttpReceiveResponse", [&] { return kReceiveResponse(h, nullptr); }); !r)
      return fail(r.error());
    uint32_t status = 0, size = sizeof status;
    if (!kQueryHeaders(h, kQueryStatusCode | kQueryFlagNumber, nullptr, &status, &size, nullptr))
      return fail(lastError("WinHttpQueryHeaders"));
    HTTPResponse resp;
    resp.status = status;
    while (resp.body.size() < maxBody_) {
      if (!setReceiveTimeout(h, left())) return fail(lastError("WinHttpSetOption"));
      // Reading only what has arrived keeps each read short. The counts come
      // with the completions: asynchronous calls are given no place for them.
      auto avail = exchange("WinHttpQueryDataAvailable", [&] { return kQueryDataAvailable(h, nullptr); });
      if (!avail) return fail(avail.error());
      if (*avail == 0) break;
      auto want = static_cast<uint32_t>(std::min<size_t>({sizeof x.buf, maxBody_ - resp.body.size(), *avail}));
      auto got = exchange("WinHttpReadData", [&] { return kReadData(h, x.buf, want, nullptr); });
      if (!got) return fail(got.error());
      if (*got == 0) break;
      resp.body.append(x.buf, *got);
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
    if (HINTERNET h = kOpen(agent.c_str(), kAccessTypeAutomaticProxy, nullptr, nullptr, kFlagAsync)) return h;
    if (kGetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    return kOpen(agent.c_str(), kAccessTypeDefaultProxy, nullptr, nullptr, kFlagAsync);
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
