#ifndef _WIN32
#include <curl/curl.h>

#include <mutex>
#include <optional>
#include <set>

#include "api/transport.h"
#include "sys/format.h"

namespace tv::api {
namespace {

struct Sink {
  std::string body;
  size_t max = 0;
  bool capped = false;
};

// Keeps at most `max` bytes; a short count then makes curl stop reading.
size_t onData(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  size_t room = sink->max - sink->body.size();
  if (n > room) {
    sink->body.append(data, room);
    sink->capped = true;
    return room;
  }
  sink->body.append(data, n);
  return n;
}

class CurlTransport final : public Transport {
 public:
  CurlTransport(std::chrono::milliseconds timeout, size_t maxBody) : timeout_(timeout), maxBody_(maxBody) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<HTTPResponse> roundTrip(const HTTPRequest& req) override {
    CURL* h = curl_easy_init();
    if (!h) return fail("curl: cannot make a handle");
    curl_slist* headers = nullptr;
    for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
    // Without an explicit empty value curl would add headers of its own.
    if (!req.hasBody) headers = curl_slist_append(headers, "Content-Type:");
    headers = curl_slist_append(headers, "Expect:");
    Sink sink;
    sink.max = maxBody_;
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (req.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    if (req.hasBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    std::optional<CURLcode> rc = perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    if (!rc) return fail(cancelledError());
    if (*rc != CURLE_OK && !(*rc == CURLE_WRITE_ERROR && sink.capped))
      return fail(strf("curl: %s", curl_easy_strerror(*rc)));
    return HTTPResponse{status, std::move(sink.body)};
  }

  void cancelAll() override {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    for (CURLM* m : inFlight_) curl_multi_wakeup(m);
  }

 private:
  // Runs the transfer on a multi handle of its own, whose wait cancelAll can
  // wake from another thread; none when it was cancelled.
  std::optional<CURLcode> perform(CURL* h) {
    CURLM* m = curl_multi_init();
    if (!m) return CURLE_OUT_OF_MEMORY;
    {
      std::lock_guard lock(mu_);
      if (cancelled_) {
        curl_multi_cleanup(m);
        return std::nullopt;
      }
      inFlight_.insert(m);
    }
    std::optional<CURLcode> result = transfer(m, h);
    {
      // Out of the set before the handle goes: cancelAll may be waking it.
      std::lock_guard lock(mu_);
      inFlight_.erase(m);
    }
    curl_multi_cleanup(m);
    return result;
  }

  std::optional<CURLcode> transfer(CURLM* m, CURL* h) {
    if (curl_multi_add_handle(m, h) != CURLM_OK) return CURLE_FAILED_INIT;
    std::optional<CURLcode> result;
    for (bool done = false; !done;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left))
        if (msg->msg == CURLMSG_DONE) {
          result = msg->data.result;
          done = true;
        }
      if (done) break;
      // A wake-up that came before this look is kept for the poll below.
      if (isCancelled()) break;
      if (curl_multi_poll(m, nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
    }
    curl_multi_remove_handle(m, h);
    return result;
  }

  bool isCancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  // The longest single wait; curl shortens it for its own time-outs.
  static constexpr int kPollMs = 1000;

  std::chrono::milliseconds timeout_;
  size_t maxBody_;
  std::mutex mu_;
  bool cancelled_ = false;
  std::set<CURLM*> inFlight_;  // guarded by mu_
};

}  // namespace

std::unique_ptr<Transport> newTransport(std::string, std::chrono::milliseconds timeout, size_t maxBody) {
  return std::make_unique<CurlTransport>(timeout, maxBody);
}

}  // namespace tv::api
#endif
