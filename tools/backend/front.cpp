#include "backend/front.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <cstring>

#include <httplib.h>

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
thread_local bool requestStarted = false;

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  if (!reply.body.is_null())
    res.set_content(reply.body.dump(-1, ' ', false, json::error_handler_t::replace), kJson);
}

// Request paths arrive percent-decoded: keep control bytes out of the log.
std::string printable(std::string_view path) {
  std::string out;
  for (unsigned char c : path.substr(0, 200)) out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  if (path.size() > 200) out += "...";
  return out;
}

// One end of a connection in the kernel's TCP tables: "0100007F:1F90", the
// address as 32-bit words in host order, then the port.
bool endIs(std::string_view text, int port, const std::string* address) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  if (std::strtol(std::string(text.substr(colon + 1)).c_str(), nullptr, 16) != port) return false;
  if (!address) return true;
  if (hex.size() != 8 && hex.size() != 32) return false;
  uint8_t bytes[16];
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    auto word = static_cast<uint32_t>(std::strtoul(std::string(hex.substr(w * 8, 8)).c_str(), nullptr, 16));
    std::memcpy(bytes + w * 4, &word, 4);
  }
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(hex.size() == 8 ? AF_INET : AF_INET6, bytes, buf, sizeof buf);
  return *address == buf;
}

// The inode of the request's TCP connection.
std::string connectionInode(const httplib::Request& req) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (endIs(local, req.local_port, nullptr) && endIs(remote, req.remote_port, &req.remote_addr)) return inode;
    }
  }
  return {};
}

// The request's connection is closed without an answer. The HTTP library
// does not expose the socket, so it is found through its inode: only the
// names of our descriptors are read, never the descriptors themselves,
// which other threads may be closing. The connection's own descriptor stays
// open while its handler runs; the library closes it afterwards as usual.
void dropConnection(const httplib::Request& req) {
  std::string inode = connectionInode(req);
  if (inode.empty()) return;
  const std::string want = "socket:[" + inode + "]";
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    char target[64] = {};
    ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
    if (n <= 0 || want != std::string_view(target, static_cast<size_t>(n))) continue;
    shutdown(std::atoi(e->d_name), SHUT_RDWR);
    break;
  }
  closedir(dir);
}

const std::string& hugeBody() {
  static const std::string body = [] {
    std::string padding((1 << 20) + 64 * 1024, 'x');
    return json{{"padding", padding}}.dump();
  }();
  return body;
}

}  // namespace

bool isLoopback(std::string_view address) {
  if (address == "::1") return true;
  if (address.starts_with("::ffff:")) address.remove_prefix(7);
  in_addr v4{};
  std::string text(address);
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string bearerToken(std::string_view header) {
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  if (header.size() < 7) return {};
  std::string scheme(header.substr(0, 7));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  header.remove_prefix(7);
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
  return std::string(header);
}

Front::Front(Service& service, Faults& faults, Clock& clock, FrontOptions options)
    : service_(service), faults_(faults), clock_(clock), options_(options), http_(std::make_unique<httplib::Server>()) {
  size_t threads = options_.threads ? options_.threads : 1;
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
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    Reply reply = res.status == 404   ? refusal(404, "not_found")
                  : res.status == 413 ? refusal(413, "bad_request", "So'rov juda katta")
                  : res.status >= 500 ? refusal(res.status, "internal")
                                      : refusal(res.status, "bad_request");
    reply.status = res.status;
    send(res, reply);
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
    if (stopping_) return true;
  }
  return http_->listen_after_bind();
}

void Front::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  http_->stop();
}

void Front::pause(int64_t ms) {
  std::unique_lock lock(mu_);
  wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Front::handle(const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  if (path.starts_with(kAdmin)) return handleAdmin(req, res);
  if (path.starts_with(kApi)) {
    if (injectFault(req, res)) return;
    return handleApi(req, res);
  }
  send(res, refusal(404, "not_found"));
}

bool Front::injectFault(const httplib::Request& req, httplib::Response& res) {
  FaultPlan plan = faults_.take();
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
      res.set_content("{\"token\": \"abc\", \"user\": {\"name\": ", kJson);
      return true;
    case FaultMode::huge:
      res.status = 200;
      res.set_content(hugeBody(), kJson);
      return true;
    case FaultMode::close:
      dropConnection(req);
      // Never reaches the client; the log shows it as nginx's "no response".
      res.status = 444;
      res.set_content("-", "text/plain");
      return true;
  }
  return false;
}

void Front::handleApi(const httplib::Request& req, httplib::Response& res) {
  std::string_view call = std::string_view(req.path).substr(kApi.size());
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  std::string token = bearerToken(req.get_header_value("Authorization"));
  auto wrongMethod = [&] { send(res, refusal(400, "bad_request", "Noto'g'ri so'rov usuli")); };

  if (call == "auth") {
    if (method != "POST") return wrongMethod();
    return send(res, service_.auth(req.remote_addr, req.body));
  }
  if (call == "me") {
    if (method != "GET") return wrongMethod();
    return send(res, service_.me(token));
  }
  if (call == "servers") {
    if (method != "GET") return wrongMethod();
    return send(res, service_.servers(token));
  }
  if (call == "connect") {
    if (method != "POST") return wrongMethod();
    return send(res, service_.connect(token, req.body));
  }
  if (call == "logout") {
    if (method != "POST") return wrongMethod();
    return send(res, service_.logout(token));
  }
  if (call.starts_with("devices/")) {
    if (method != "DELETE") return wrongMethod();
    return send(res, service_.deleteDevice(token, call.substr(8)));
  }
  send(res, refusal(404, "not_found"));
}

void Front::handleAdmin(const httplib::Request& req, httplib::Response& res) {
  // Not there at all for anyone but this machine.
  if (!isLoopback(req.remote_addr)) return send(res, refusal(404, "not_found"));
  std::string_view what = std::string_view(req.path).substr(kAdmin.size());
  bool change = req.method == "POST" || req.method == "PUT";
  bool read = req.method == "GET" || req.method == "HEAD";
  auto bad = [&](std::string_view why) { send(res, refusal(400, "bad_request", why)); };

  if (what == "faults") {
    if (change) {
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return bad("expected a JSON object");
      if (auto ok = faults_.apply(body); !ok) return bad(ok.error().text());
    } else if (!read) {
      return bad("GET or POST");
    }
    return send(res, Reply{200, faults_.describe()});
  }
  if (what == "clock") {
    if (change) {
      json body = json::parse(req.body, nullptr, false);
      auto it = body.is_object() ? body.find("advance_ms") : body.end();
      // A century either way is plenty for tests and keeps the sums in range.
      constexpr int64_t kCenturyMs = 100LL * 366 * 86'400'000;
      if (body.is_discarded() || it == body.end() || !it->is_number_integer())
        return bad("expected {\"advance_ms\": <whole number>}");
      bool small = it->is_number_unsigned() ? it->get<uint64_t>() <= uint64_t(kCenturyMs)
                                            : it->get<int64_t>() >= -kCenturyMs && it->get<int64_t>() <= kCenturyMs;
      int64_t ms = small ? it->get<int64_t>() : 0;
      if (!small || std::abs(clock_.offsetMs() + ms) > kCenturyMs)
        return bad("advance_ms must keep the clock within a century of the real time");
      clock_.advance(ms);
    } else if (!read) {
      return bad("GET or POST");
    }
    return send(res, Reply{200, json{{"now_ms", clock_.nowMs()}, {"offset_ms", clock_.offsetMs()}}});
  }
  if (what == "devices") {
    if (!read) return bad("GET");
    return send(res, Reply{200, service_.devices()});
  }
  send(res, refusal(404, "not_found"));
}

}  // namespace tv::backend
