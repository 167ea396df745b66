#include "sim/net/netsh_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/net/net_control.h"
#include "sim/net/netstack.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
};

Lines& lines() {
  static auto* l = new Lines;
  return *l;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) {
    int hi = nibble(h[i]), lo = nibble(h[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

uint32_t answer(const std::string& request) {
  std::istringstream in(request);
  std::string verb, arg;
  uint32_t family = 0, index = 0;
  in >> verb;
  if (verb == "line") {
    in >> arg;
    std::lock_guard lock(lines().mu);
    lines().lines.push_back(unhex(arg));
    return 0;
  }
  if (!(in >> family >> index)) return ERROR_INVALID_PARAMETER;
  if (verb == "set") return net::netshSetServers(index, static_cast<uint16_t>(family));
  if (verb == "add" && in >> arg) {
    auto sa = net::sockaddrOf(arg);
    if (sa.Family != family) return ERROR_INVALID_PARAMETER;
    return net::netshAddServer(index, static_cast<uint16_t>(family), net::textOf(sa));
  }
  return ERROR_INVALID_PARAMETER;
}

void serve(int fd) {
  std::string pending;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string reply = std::to_string(answer(pending.substr(0, nl))) + "\n";
      pending.erase(0, nl + 1);
      if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
    }
  }
  ::close(fd);
}

}  // namespace

std::thread serveNetshChannel(int fd) { return std::thread(serve, fd); }

namespace net::control {

std::vector<std::string> netshLines() {
  std::lock_guard lock(lines().mu);
  return lines().lines;
}

void resetNetsh() {
  std::lock_guard lock(lines().mu);
  lines().lines.clear();
}

}  // namespace net::control
}  // namespace tv::sim
