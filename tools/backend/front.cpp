/*
 * Puts an httplib server in front of the service: one catch-all handler takes each registered
 * method, and the path prefix picks administration, API or a 404. API requests first go through
 * the fault plan, which can delay or replace the answer, and only then reach a service call whose
 * reply is written as JSON. bind() has to come before run(), which blocks while serving. stop()
 * sets a flag under the mutex that run() and pause() also use, so delayed requests wake early.
 */
#include "backend/front.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <httplib.h>

#include "backend/drop.h"
#include "backend/messages.h"
#include "sys/format.h"
#include "sys/log.h"

namespace tv::backend {
namespace {

using nlohmann::json;
using Clocked = std::chrono::steady_clock;

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr std::string_view kApi = "/api/v1/";
constexpr std::string_view kAdmin = "/admin/";

// Start of the request being handled on this worker thread, for the log.
thread_local Clocked::time_point requestStart;
// The logger clears this after use, so a request refused before the pre-routing hook ran is logged
// with -1 ms instead of an older request's start time.
thread_local bool requestStarted = false;

// Request paths arrive percent-decoded: keep control bytes out of the log.
std::string printable(std::string_view path) {
  std::string out;
  // The loop variable is unsigned so that bytes from 0x80 up, such as UTF-8 text, pass unchanged;
  // as signed values they would be below 0x20 and turn into '?'.
  for (unsigned char c : path.substr(0, 200)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  if (path.size() > 200) out += "...";
  return out;
}

// Built on first use and then shared by later requests; C++ runs a local static's initialiser once
// even when several workers arrive together.
const std::string& hugeBody() {
  static const std::string body = [] {
    std::string padding((1 << 20) + 64 * 1024, 'x');
    return json{{"padding", padding}}.dump();
  }();
  return body;
}

}  // namespace

void sendReply(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  // A null body, as in a 204 reply, leaves the response without content. The replace handler
  // writes a replacement character for invalid UTF-8, where dump() would otherwise throw.
  if (!reply.body.is_null())
    res.set_content(reply.body.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
}

bool isLoopback(std::string_view address) {
  if (address == "::1") return true;
  if (address.starts_with("::ffff:")) address.remove_prefix(7);
  in_addr v4{};
  std::string text(address);
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string bearerToken(std::string_view header) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  // "bearer " has 7 characters; anything shorter cannot hold the scheme and its space.
  if (header.size() < 7) return {};
  std::string scheme(header.substr(0, 7));
  // The scheme matches in any letter case, while the token keeps its own: "BEARER  aBc " gives
  // "aBc".
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  header.remove_prefix(7);
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  return std::string(header);
}

Front::Front(Service& service, Faults& faults, Clock& clock, FrontOptions options)
    : service_(service), faults_(faults), clock_(clock), options_(options), http_(std::make_unique<httplib::Server>()) {
  // Zero is raised to one, because a pool without workers would never take a request from its
  // queue.
  size_t threads = options_.threads ? options_.threads : 1;
  // The server calls this when it starts listening and owns the pool it gets, so the count is
  // captured by value.
  http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  http_->set_payload_max_length(options_.maxBodyBytes);
  // The library's default adds SO_REUSEPORT, which would let a second
  // server share a port already in use instead of failing to start.
  http_->set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  http_->Get(".*", handler);
  http_->Post(".*", handler);
  http_->Put(".*", handler);
  http_->Patch(".*", handler);
  http_->Delete(".*", handler);
  http_->Options(".*", handler);
  http_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    requestStart = Clocked::now();
    requestStarted = true;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Answers the library makes itself (unknown method, body too large, bad
  // request line) get the same JSON shape as ours.
  http_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    // Refusals written by our handlers and the HTML of the error500 fault already have a body and
    // must go out unchanged.
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    Reply reply = res.status == 404   ? refusal(404, "not_found")
                  : res.status == 413 ? refusal(413, "bad_request", "So'rov juda katta")
                  : res.status >= 500 ? refusal(res.status, "internal")
                                      : refusal(res.status, "bad_request");
    reply.status = res.status;
    sendReply(res, reply);
    return httplib::Server::HandlerResponse::Handled;
  }));
  // Method, path, status and time only: never headers or bodies, which
  // carry tokens and codes.
  http_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    if (!options_.logRequests) return;
    int64_t ms = -1;
    if (requestStarted)
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clocked::now() - requestStart).count();
    requestStarted = false;
    tv::log::printf("%s %s %d %dms", printable(req.method), printable(req.path), res.status, ms);
  });
}

Front::~Front() = default;

Result<std::string> Front::bind(const std::string& host, int port) {
  int bound = port;
  if (port == 0) {
    bound = http_->bind_to_any_port(host);
    if (bound <= 0) return fail(strf("cannot listen on %s: %s", host, std::strerror(errno)));
  } else if (!http_->bind_to_port(host, port)) {
    return fail(strf("cannot listen on %s:%d: %s", host, port, std::strerror(errno)));
  }
  bool v6 = host.find(':') != std::string::npos;
  return strf("http://%s%s%s:%d", v6 ? "[" : "", host, v6 ? "]" : "", bound);
}

bool Front::run() {
  {
    std::lock_guard lock(mu_);
    // A stop that came first counts as a normal end, not a failure. The lock is released before
    // serving starts, since stop() needs it while run() blocks.
    if (stopping_) return true;
  }
  return http_->listen_after_bind();
}

void Front::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a pause() that has just found it false is already waiting when the
    // notification comes.
    stopping_ = true;
  }
  wake_.notify_all();
  faults_.stop();  // and the admin requests waiting for a fault's request
  http_->stop();
}

void Front::pause(int64_t ms) {
  std::unique_lock lock(mu_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Front::handle(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  // Checked before the fault plan, so administration requests are neither delayed nor replaced by
  // a fault.
  if (path.starts_with(kAdmin)) return handleAdmin(req, res);
  if (path.starts_with(kApi)) {
    if (injectFault(req, res)) return;
    return handleApi(req, res);
  }
  sendReply(res, refusal(404, "not_found"));
}

bool Front::injectFault(const httplib::Request& req, httplib::Response& res) {
  FaultPlan plan = faults_.take();
  // The delay also applies in mode none, so a delay alone slows the answer and then lets the real
  // one through. It holds this worker thread meanwhile.
  if (plan.delayMs > 0) pause(plan.delayMs);
  switch (plan.mode) {
    case FaultMode::none:
      return false;
    case FaultMode::error500:
      res.status = 500;
      res.set_content("<html><head><title>500 Internal Server Error</title></head>"
                      "<body><h1>Internal Server Error</h1></body></html>",
                      "text/html; charset=utf-8");
      return true;
    case FaultMode::badJson:
      res.status = 200;
      // Cut off in the middle of an object on purpose, under a 200 status, so only the client's
      // JSON parser can notice.
      res.set_content("{\"token\": \"abc\", \"user\": {\"name\": ", kJson);
      return true;
    case FaultMode::huge:
      res.status = 200;
      res.set_content(hugeBody(), kJson);
      return true;
    case FaultMode::close:
      dropConnection(req.local_port, req.remote_addr, req.remote_port);
      // Never reaches the client; the log shows it as nginx's "no response".
      res.status = 444;
      res.set_content("-", "text/plain");
      return true;
  }
  return false;
}

void Front::handleApi(const httplib::Request& req, httplib::Response& res) {
  std::string_view call = std::string_view(req.path).substr(kApi.size());
  // The library sends HEAD requests to the GET handlers, so they follow the GET routes here.
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string token = bearerToken(req.get_header_value("Authorization"));
  auto wrongMethod = [&] { sendReply(res, refusal(400, "bad_request", "Noto'g'ri so'rov usuli")); };

  if (call == "auth") {
    if (method != "POST") return wrongMethod();
    return sendReply(res, service_.auth(req.remote_addr, req.body));
  }
  if (call == "me") {
    if (method != "GET") return wrongMethod();
    return sendReply(res, service_.me(token));
  }
  if (call == "servers") {
    if (method != "GET") return wrongMethod();
    return sendReply(res, service_.servers(token));
  }
  if (call == "connect") {
    if (method != "POST") return wrongMethod();
    return sendReply(res, service_.connect(token, req.body));
  }
  if (call == "logout") {
    if (method != "POST") return wrongMethod();
    return sendReply(res, service_.logout(token));
  }
  if (call.starts_with("devices/")) {
    if (method != "DELETE") return wrongMethod();
    // "devices/" has 8 characters, so "devices/42" passes "42" on. The text is not checked here;
    // deleteDevice() refuses an empty or non-numeric id.
    return sendReply(res, service_.deleteDevice(token, call.substr(8)));
  }
  sendReply(res, refusal(404, "not_found"));
}

}  // namespace tv::backend
