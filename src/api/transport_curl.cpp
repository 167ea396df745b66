#ifndef _WIN32
#include <curl/curl.h>

#include <mutex>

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
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.capped))
      return fail(strf("curl: %s", curl_easy_strerror(rc)));
    return HTTPResponse{status, std::move(sink.body)};
  }

 private:
  std::chrono::milliseconds timeout_;
  size_t maxBody_;
};

}  // namespace

std::unique_ptr<Transport> newTransport(std::string, std::chrono::milliseconds timeout, size_t maxBody) {
  return std::make_unique<CurlTransport>(timeout, maxBody);
}

}  // namespace tv::api
#endif
