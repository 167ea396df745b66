// The HTTP transport's handling of what a server sends back: the input after
// its first byte is the whole answer (status line, headers, lengths, chunks,
// a body cut short) from a server on 127.0.0.1 that reads the request, writes
// the answer and closes. The first byte picks the client call that reads it,
// or the bare transport with a small cap on the body.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/transport.h"

using namespace tv::api;

namespace {

class AnswerServer {
 public:
  AnswerServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    std::thread([this] { serve(); }).detach();  // lives as long as the process
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void answer(std::string bytes) {
    std::lock_guard l(mu_);
    answer_ = std::move(bytes);
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      readRequest(c);
      std::string out;
      {
        std::lock_guard l(mu_);
        out = answer_;
      }
      for (size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      char sink[512];
      while (::recv(c, sink, sizeof sink, 0) > 0) {
      }
      ::close(c);
    }
  }
  // The head, then as many body bytes as it announces.
  static void readRequest(int c) {
    std::string req;
    char buf[1024];
    size_t head = std::string::npos;
    while ((head = req.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
    size_t want = 0;
    if (size_t cl = req.find("Content-Length: "); cl != std::string::npos && cl < head)
      want = std::strtoul(req.c_str() + cl + 16, nullptr, 10);
    while (req.size() < head + 4 + want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<size_t>(n));
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::mutex mu_;
  std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static AnswerServer server;
  if (size == 0) return 0;
  server.answer(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  using namespace std::chrono_literals;
  auto client = Client::New(server.base(), [] { return std::string("t0ken"); }, 5s);
  switch (data[0] % 7) {
    case 0: (void)client->Auth("code"); break;
    case 1: (void)client->Me(); break;
    case 2: (void)client->Servers(); break;
    case 3: (void)client->Connect("de", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "PC"); break;
    case 4: (void)client->DeleteDevice(7); break;
    case 5: (void)client->Logout(); break;
    case 6: {
      constexpr size_t kCap = 64;
      auto t = newTransport(kAgent, 5s, kCap);
      HTTPRequest req;
      req.method = "GET";
      req.url = server.base() + "/x";
      auto r = t->roundTrip(req);
      if (r && r->body.size() > kCap) __builtin_trap();
      break;
    }
  }
  return 0;
}
