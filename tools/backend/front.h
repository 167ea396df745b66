// The HTTP side: routes requests to the service, applies fault modes, serves
// the loopback-only administration endpoint and logs one line per request.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "backend/clock.h"
#include "backend/faults.h"
#include "backend/service.h"
#include "sys/error.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tv::backend {

struct FrontOptions {
  size_t threads = 8;
  size_t maxBodyBytes = 64 * 1024;
  bool logRequests = true;
};

// Whether a peer address text ("127.0.0.1", "::1", "::ffff:127.0.0.1") is a
// loopback address.
bool isLoopback(std::string_view address);

// Writes a reply as the response: JSON body unless it has none.
void sendReply(httplib::Response& res, const Reply& reply);

// The "Authorization: Bearer <token>" value's token, or empty.
std::string bearerToken(std::string_view header);

class Front {
 public:
  Front(Service& service, Faults& faults, Clock& clock, FrontOptions options);
  ~Front();

  // Binds the listening socket; port 0 picks a free one. Returns the base
  // URL, e.g. "http://127.0.0.1:41234".
  Result<std::string> bind(const std::string& host, int port);
  // Serves until stop(); returns false when serving failed.
  bool run();
  // May be called from any thread, also before run().
  void stop();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);
  void handleApi(const httplib::Request& req, httplib::Response& res);
  void handleAdmin(const httplib::Request& req, httplib::Response& res);
  // Applies the fault plan; true when the answer has been decided by it.
  bool injectFault(const httplib::Request& req, httplib::Response& res);
  void pause(int64_t ms);

  Service& service_;
  Faults& faults_;
  Clock& clock_;
  FrontOptions options_;
  std::unique_ptr<httplib::Server> http_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
};

}  // namespace tv::backend
