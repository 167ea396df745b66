/*
 * Accepts loopback connections, parses one request from each, records it, and writes the handler's
 * Reply, whole or deliberately stalled. The constructor starts a thread running acceptLoop, which
 * gives each connection its own thread in serve. Both poll stop_ between short waits, while
 * deliberate pauses sleep on stopped_. The mutex mu_ guards the recorded requests and the waits,
 * and the destructor wakes and joins every thread before it closes the listening socket.
 */
#include "http_server.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socklen_t = int;
#define TV_CLOSE closesocket
// On POSIX, writing to a connection the client has closed would raise SIGPIPE and end the test
// process; the flag turns that into a failed send.
#define TV_NOSIGNAL 0
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
#define TV_CLOSE close
#define TV_NOSIGNAL MSG_NOSIGNAL
#endif

namespace tv::testing {
namespace {

#ifdef _WIN32
using Sock = SOCKET;
struct WinsockInit {
  WinsockInit() {
    WSADATA d;
    WSAStartup(0x0202, &d);
  }
};
#else
using Sock = int;
#endif

// Whether `s` becomes readable within `ms`.
bool readable(Sock s, int ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A status not listed still gets a valid status line: 302 gives "HTTP/1.1 302 Status".
const char* reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

// Shows a header sent twice, which header() hides by returning the first match.
size_t Request::headerCount(std::string_view name) const {
  size_t n = 0;
  for (const auto& [k, v] : headers) n += lower(k) == lower(name);
  return n;
}

HTTPServer::HTTPServer(std::function<Reply(const Request&)> handler) : handler_(std::move(handler)) {
#ifdef _WIN32
  static WinsockInit init;
#endif
  Sock s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one.
  a.sin_port = 0;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s, 16);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  listener_ = static_cast<intptr_t>(s);
  // Started last, because acceptLoop reads listener_ at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HTTPServer::~HTTPServer() {
  {
    // Setting stop_ under the lock keeps a waiter from missing the notify between testing stop_
    // and going to sleep.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  stopped_.notify_all();
  // Only the acceptor adds to workers_, so once it has ended the vector can be walked without the
  // lock. A handler that is still blocked holds up these joins.
  acceptor_.join();
  for (auto& t : workers_) t.join();
  TV_CLOSE(static_cast<Sock>(listener_));
}

std::vector<Request> HTTPServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HTTPServer::acceptLoop() {
  auto l = static_cast<Sock>(listener_);
  while (!stop_) {
    if (!readable(l, 20)) continue;
    Sock c = accept(l, nullptr, nullptr);
    if (c == static_cast<Sock>(-1)) continue;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, c] { serve(static_cast<intptr_t>(c)); });
  }
}

void HTTPServer::serve(intptr_t sock) {
  auto s = static_cast<Sock>(sock);
  std::string in;
  char buf[8192];
  size_t headerEnd = std::string::npos;
  size_t need = 0;
  while (!stop_) {
    // With the blank line at offset 50 and a body of 10, the request is whole at 64 bytes.
    if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + need) break;
    if (!readable(s, 20)) continue;
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      TV_CLOSE(s);
      return;
    }
    in.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos && (headerEnd = in.find("\r\n\r\n")) != std::string::npos) {
      std::string head = lower(in.substr(0, headerEnd));
      size_t cl = head.find("\r\ncontent-length:");
      // 17 is the length of the searched text, whose leading line break keeps "x-content-length:"
      // from matching.
      if (cl != std::string::npos) need = std::stoul(head.substr(cl + 17));
    }
  }
  // Stopped before a whole request came (a browser's connection made ahead
  // of a request it never sent): nothing to answer.
  if (headerEnd == std::string::npos || in.size() < headerEnd + 4 + need) {
    TV_CLOSE(s);
    return;
  }
  Request req;
  size_t lineEnd = in.find("\r\n");
  std::string first = in.substr(0, lineEnd);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  req.method = first.substr(0, sp1);
  // "GET /a HTTP/1.1" has spaces at 3 and 6, so the target is the 2 characters from 4.
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = lineEnd + 2;
  while (pos < headerEnd) {
    size_t e = in.find("\r\n", pos);
    if (e > headerEnd) e = headerEnd;
    std::string line = in.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t v = line.find_first_not_of(' ', colon + 1);
      req.headers.emplace_back(line.substr(0, colon), v == std::string::npos ? "" : line.substr(v));
    }
    pos = e + 2;
  }
  req.body = in.substr(headerEnd + 4, need);
  {
    // Recorded before the handler runs, so requests() also shows a request whose answer is held
    // back.
    std::lock_guard lock(mu_);
    requests_.push_back(req);
  }
  Reply r = handler_(req);
  if (r.hang) {
    std::unique_lock lock(mu_);
    stopped_.wait(lock, [&] { return stop_.load(); });
    TV_CLOSE(s);
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reasonPhrase(r.status) + "\r\n";
  if (r.status != 204) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  if (!r.body.empty()) out += "Content-Type: " + r.contentType + "\r\n";
  if (!r.location.empty()) out += "Location: " + r.location + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (r.stallAfter >= 0) {
    // Content-Length already announced the full body, so the client keeps waiting: with 10 bytes
    // and stallAfter 4, 6 never come.
    out += r.body.substr(0, static_cast<size_t>(r.stallAfter));
    send(s, out.data(), static_cast<int>(out.size()), TV_NOSIGNAL);
    std::unique_lock lock(mu_);
    stopped_.wait(lock, [&] { return stop_.load(); });
    TV_CLOSE(s);
    return;
  }
  if (r.dripMs > 0) {
    send(s, out.data(), static_cast<int>(out.size()), TV_NOSIGNAL);
    for (char c : r.body) {
      std::unique_lock lock(mu_);
      // The wait doubles as the interval and ends early on stop_, so a long drip does not delay
      // the destructor.
      if (stopped_.wait_for(lock, std::chrono::milliseconds(r.dripMs), [&] { return stop_.load(); })) break;
      lock.unlock();
      if (send(s, &c, 1, TV_NOSIGNAL) <= 0) break;
    }
    TV_CLOSE(s);
    return;
  }
  if (r.status != 204) out += r.body;
  for (size_t sent = 0; sent < out.size();) {
    // send may take fewer bytes than offered, so each round resumes at sent.
    int n = send(s, out.data() + sent, static_cast<int>(std::min<size_t>(out.size() - sent, 65536)), TV_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  TV_CLOSE(s);
}

}  // namespace tv::testing
