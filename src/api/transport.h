// One HTTP exchange with an overall time-out and a cap on the answer: libcurl
// on Linux, WinHTTP on Windows.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sys/error.h"

namespace tv::api {

struct HTTPRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // each sent once
  bool hasBody = false;
  std::string body;
};

struct HTTPResponse {
  int64_t status = 0;
  std::string body;  // at most the cap; the rest is left unread
};

// The detail of a request ended by cancelAll.
struct Cancelled : tv::ErrorDetail {};
inline tv::Error cancelledError() { return tv::Error("request cancelled", std::make_shared<const Cancelled>()); }
inline bool isCancelled(const tv::Error& e) { return e.find<Cancelled>() != nullptr; }

class Transport {
 public:
  virtual ~Transport() = default;
  // Fails when no answer was obtained or its body could not be read. The
  // time-out covers connecting, sending and reading the answer together.
  virtual Result<HTTPResponse> roundTrip(const HTTPRequest& req) = 0;
  // Ends every request in flight at once and fails every later one before
  // it connects, each with cancelledError(). For the end of the program:
  // there is no way back. Callable from any thread.
  virtual void cancelAll() = 0;
};

// The platform's transport. `agent` is the User-Agent it sends.
std::unique_ptr<Transport> newTransport(std::string agent, std::chrono::milliseconds timeout, size_t maxBody);

}  // namespace tv::api
