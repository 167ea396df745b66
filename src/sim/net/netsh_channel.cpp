/*
 * Answers requests that arrive on a socket by changing the network stack, and keeps the command
 * lines reported to it. A thread per descriptor cuts the byte stream into lines, passes each to a
 * parser that returns a Windows code, and sends the code back as decimal text. The recorded lines
 * are shared by all channels and the test controls under one mutex.
 */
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
#include "sys/format.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
};

// Never destroyed, since a serving thread may still use it while the process ends.
Lines& lines() {
  static auto* l = new Lines;
  return *l;
}

uint32_t answer(const std::string& request) {
  std::istringstream in(request);
  std::string verb, arg;
  uint32_t family = 0, index = 0;
  in >> verb;
  if (verb == "line") {
    in >> arg;
    auto line = parseHexText(arg);
    if (!line) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(lines().mu);
    lines().lines.push_back(std::move(*line));
    return 0;
  }
  if (!(in >> family >> index)) return ERROR_INVALID_PARAMETER;
  if (verb == "set") return net::netshSetServers(index, static_cast<uint16_t>(family));
  if (verb == "add" && in >> arg) {
    auto sa = net::sockaddrOf(arg);
    if (sa.Family != family) return ERROR_INVALID_PARAMETER;
    // Printing the parsed address gives one spelling per address; netshAddServer finds duplicates
    // by comparing texts.
    return net::netshAddServer(index, static_cast<uint16_t>(family), net::textOf(sa));
  }
  return ERROR_INVALID_PARAMETER;
}

void serve(int fd) {
  // A read may end inside a line: after "set 2 5\nadd 2" the first request is answered and "add 2"
  // waits here for the rest.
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
