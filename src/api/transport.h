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

class Transport {
 public:
  virtual ~Transport() = default;
  // Fails when no answer was obtained or its body could not be read. The
  // time-out covers connecting, sending and reading the answer together.
  virtual Result<HTTPResponse> roundTrip(const HTTPRequest& req) = 0;
};

// The platform's transport. `agent` is the User-Agent it sends.
std::unique_ptr<Transport> newTransport(std::string agent, std::chrono::milliseconds timeout, size_t maxBody);

}  // namespace tv::api
