// A small HTTP/1.1 server on 127.0.0.1 for the client tests: one thread per
// connection, "Connection: close" answers, and fault modes a real backend
// can show (no answer at all, oversized bodies).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tv::testing {

struct Request {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of a header (name compared without case), if sent.
  std::optional<std::string> header(std::string_view name) const;
  size_t headerCount(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  bool hang = false;  // read the request, never answer
  int dripMs = 0;     // > 0: send the body one byte per interval
  std::string location;  // a Location header, for redirects
  int stallAfter = -1;   // >= 0: send the head and this many body bytes, then nothing
};

class HTTPServer {
 public:
  explicit HTTPServer(std::function<Reply(const Request&)> handler);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() const;

 private:
  void acceptLoop();
  void serve(intptr_t sock);

  std::function<Reply(const Request&)> handler_;
  intptr_t listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable stopped_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace tv::testing
