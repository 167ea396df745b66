// UDP bind over Winsock, reached through the system seam. One datagram per
// call: Windows has no recvmmsg.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "awg/bind.h"
#include "awg/sockaddr.h"
#include "awg/winsock_values.h"
#include "sys/winsock.h"
#include "sys/format.h"
#include "sys/seam.h"

namespace tv::awg {

namespace {

using Sock = uint64_t;
constexpr Sock kBad = ~Sock(0);

static tv::sys::Proc<int32_t()> kWSAGetLastError("ws2_32.dll", "WSAGetLastError");
static tv::sys::Proc<Sock(int32_t, int32_t, int32_t)> kSocket("ws2_32.dll", "socket");
static tv::sys::Proc<int32_t(Sock, const void*, int32_t)> kBindSock("ws2_32.dll", "bind");
static tv::sys::Proc<int32_t(Sock, void*, int32_t*)> kGetsockname("ws2_32.dll", "getsockname");
static tv::sys::Proc<int32_t(Sock, int32_t, int32_t, const void*, int32_t)> kSetsockopt("ws2_32.dll", "setsockopt");
static tv::sys::Proc<int32_t(Sock, void*, int32_t, int32_t, void*, int32_t*)> kRecvfrom("ws2_32.dll", "recvfrom");
static tv::sys::Proc<int32_t(Sock, const void*, int32_t, int32_t, const void*, int32_t)> kSendto("ws2_32.dll",
                                                                                               "sendto");
static tv::sys::Proc<int32_t(Sock, int32_t)> kShutdown("ws2_32.dll", "shutdown");
static tv::sys::Proc<int32_t(Sock)> kClosesocket("ws2_32.dll", "closesocket");
static tv::sys::Proc<int32_t(void*, void*)> kCancelIoEx("kernel32.dll", "CancelIoEx");

static_assert(sizeof(sockaddr_in) == 16);
static_assert(sizeof(sockaddr_in6) == 28);

using namespace winsock;

// How often close() cancels the sockets' I/O again while users remain.
constexpr auto kCancelAgain = std::chrono::milliseconds(20);

// What recvfrom reports about an earlier datagram rather than about the
// socket: a port unreachable (WSAECONNRESET), a datagram larger than the
// buffer (WSAEMSGSIZE), a time to live expired (WSAENETRESET).
bool aboutAnEarlierDatagram(int32_t err) {
  auto e = uint32_t(err);
  return e == kConnectionReset || e == kMessageSize || e == kNetworkReset;
}

// A port another socket holds, or one inside the ranges that Hyper-V, WSL
// or Docker exclude, which Windows refuses with WSAEACCES (each family has
// ranges of its own): another port may do.
bool portUnavailable(const Error& e) { return e.is(kAddressInUse) || e.is(kAccessDenied); }

class WinsockBind : public Bind, public InterfaceBinding {
 public:
  ~WinsockBind() override { close(); }

  Result<uint16_t> open(uint16_t port) override {
    std::lock_guard lock(mu_);
    if (open_) return fail("bind already open");
    if (auto s = sys::startWinsock(); !s) return fail(errorf("bind: %w", s.error()));
    // A port asked for is kept or fails; one of our choosing is exchanged
    // for another when either family cannot have it.
    Error last("");
    for (int attempt = 0; attempt < 10; ++attempt) {
      Sock v4 = kBad, v6 = kBad;
      auto r = openSocket(AF_INET, port, v4);
      if (!r && port == 0 && portUnavailable(r.error())) {
        last = r.error();
        continue;
      }
      if (!r) return fail(r.error());
      auto r6 = openSocket(AF_INET6, *r, v6);
      if (!r6 && port == 0 && portUnavailable(r6.error())) {
        last = r6.error();
        kClosesocket(v4);
        continue;  // the IPv4 port is taken or excluded on IPv6: try another
      }
      socks_[0] = v4;
      socks_[1] = r6 ? v6 : kBad;  // no IPv6 here: IPv4 alone
      applyPins();
      open_ = true;
      return *r;
    }
    return fail(errorf("no UDP port free on both IPv4 and IPv6: %w", last));
  }

  Status close() override {
    std::unique_lock lock(mu_);
    if (!open_) return {};
    open_ = false;
    // Windows hands a closed socket's value to the next new object at once,
    // so a receive or send still holding it would act on someone else's
    // socket: shut down first, which fails new calls, and close only once
    // every user has left.
    for (Sock s : socks_)
      if (s != kBad) kShutdown(s, kShutdownBoth);
    // A shutdown need not end a receive already blocked on a datagram
    // socket; cancelling the socket's I/O does. Again while users remain:
    // one may have entered its call just after the cancel. Its answer does
    // not matter: ERROR_NOT_FOUND (nothing pending) is the usual one, and
    // only the users leaving ends the wait.
    do {
      for (Sock s : socks_)
        if (s != kBad) kCancelIoEx(reinterpret_cast<void*>(s), nullptr);
    } while (!cv_.wait_for(lock, kCancelAgain, [&] { return users_ == 0; }));
    for (Sock& s : socks_) {
      if (s != kBad) kClosesocket(s);
      s = kBad;
    }
    return {};
  }

  int lanes() const override {
    std::lock_guard lock(mu_);
    return (socks_[0] != kBad) + (socks_[1] != kBad);
  }

  Result<size_t> receive(int lane, std::span<BindMessage> msgs) override {
    Sock s;
    {
      std::lock_guard lock(mu_);
      if (!open_) return fail(bindClosedError());
      s = socks_[lane == 0 ? 0 : 1];
      if (s == kBad) return fail(errorf("no lane %d: %w", lane, bindClosedError()));
      ++users_;
    }
    sockaddr_storage from{};
    int32_t fromLen = sizeof from;
    int32_t n = msgs.empty() ? -1
                             : kRecvfrom(s, msgs[0].data, int32_t(msgs[0].size), 0, &from, &fromLen);
    int32_t err = n < 0 ? kWSAGetLastError() : 0;
    std::lock_guard lock(mu_);
    if (--users_ == 0) cv_.notify_all();
    if (!open_) return fail(bindClosedError());
    if (n < 0) {
      if (aboutAnEarlierDatagram(err)) return size_t(0);
      // Anything else (WSAENETDOWN, WSAENETUNREACH, WSAEHOSTUNREACH around a
      // sleep or a network change) is the lane's to retry: only close() ends it.
      return fail(errorf("recvfrom: %w", Error::system(uint32_t(err))));
    }
    msgs[0].size = size_t(n);
    msgs[0].peer = fromSockaddr(from);
    return size_t(1);
  }

  Status send(std::span<const BindMessage> msgs) override {
    Sock socks[2];
    bool hole[2];
    {
      std::lock_guard lock(mu_);
      if (!open_) return fail(bindClosedError());
      socks[0] = socks_[0];
      socks[1] = socks_[1];
      hole[0] = blackhole_[0];
      hole[1] = blackhole_[1];
      ++users_;
    }
    for (auto& m : msgs) {
      int fam = m.peer.ip.family == 4 ? 0 : 1;
      if (hole[fam] || socks[fam] == kBad) continue;
      sockaddr_storage to;
      int32_t len = toSockaddr(m.peer, to);
      kSendto(socks[fam], m.data, int32_t(m.size), 0, &to, len);
    }
    std::lock_guard lock(mu_);
    if (--users_ == 0) cv_.notify_all();
    return {};
  }

  Status setMark(uint32_t) override { return {}; }

  InterfaceBinding* interfaceBinding() override { return this; }

  Status bindSocketToInterface4(uint32_t index, bool blackhole) override { return bindFamily(0, index, blackhole); }
  Status bindSocketToInterface6(uint32_t index, bool blackhole) override { return bindFamily(1, index, blackhole); }

 private:
  Result<uint16_t> openSocket(int32_t family, uint16_t port, Sock& s) {
    s = kSocket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (s == kBad) return fail(Error::system(uint32_t(kWSAGetLastError())));
    int32_t one = 1;
    // The port is ours alone: without this, any program (unelevated too)
    // could bind it again more specifically with SO_REUSEADDR and take the
    // server's datagrams.
    if (kSetsockopt(s, SOL_SOCKET, kExclusiveAddressUse, &one, sizeof one) != 0) {
      uint32_t err = uint32_t(kWSAGetLastError());
      kClosesocket(s);
      s = kBad;
      return fail(errorf("SO_EXCLUSIVEADDRUSE: %w", Error::system(err)));
    }
    if (family == AF_INET6) kSetsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // One datagram per call: deep buffers ride out bursts.
    int32_t buf = 4 << 20;
    kSetsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    kSetsockopt(s, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    sockaddr_storage ss;
    int32_t len = toSockaddr(anyAddress(family == AF_INET ? 4 : 6, port), ss);
    if (kBindSock(s, &ss, len) != 0) {
      uint32_t err = uint32_t(kWSAGetLastError());
      kClosesocket(s);
      s = kBad;
      return fail(errorf("bind UDP port %d: %w", port, Error::system(err)));
    }
    len = sizeof ss;
    kGetsockname(s, &ss, &len);
    return fromSockaddr(ss).port;
  }

  // Dropping takes effect at once; sending again only once the new pin
  // holds. A refused pin leaves the family as it was.
  Status bindFamily(int fam, uint32_t index, bool blackhole) {
    std::lock_guard lock(mu_);
    if (!open_) return fail(bindClosedError());
    if (blackhole) blackhole_[fam] = true;
    if (socks_[fam] != kBad)
      if (auto st = pinSocket(fam, socks_[fam], index); !st) return st;
    pin_[fam] = index;
    blackhole_[fam] = blackhole;
    return {};
  }

  static Status pinSocket(int fam, Sock s, uint32_t index) {
    // IP_UNICAST_IF takes the index in network byte order, IPV6_UNICAST_IF in host order.
    uint32_t value = fam == 0 ? (index >> 24) | ((index >> 8) & 0xff00) | ((index << 8) & 0xff0000) | (index << 24)
                              : index;
    int32_t level = fam == 0 ? IPPROTO_IP : IPPROTO_IPV6;
    int32_t opt = fam == 0 ? kIpUnicastIf : kIpv6UnicastIf;
    if (kSetsockopt(s, level, opt, &value, sizeof value) != 0) return fail(Error::system(uint32_t(kWSAGetLastError())));
    return {};
  }

  // New sockets carry the pins made before, so that a reopened bind never
  // sends through whatever the routing table picks (the tunnel itself,
  // when its default route is in place). One that cannot be pinned drops.
  void applyPins() {
    for (int fam = 0; fam < 2; ++fam)
      if (socks_[fam] != kBad && pin_[fam] && !pinSocket(fam, socks_[fam], pin_[fam])) blackhole_[fam] = true;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Sock socks_[2] = {kBad, kBad};
  // Per family, for the life of the bind: the interface asked for (0: none)
  // and whether its packets are dropped.
  uint32_t pin_[2] = {0, 0};
  bool blackhole_[2] = {false, false};
  bool open_ = false;
  int users_ = 0;
};

}  // namespace

std::unique_ptr<Bind> createDefaultBind() { return std::make_unique<WinsockBind>(); }

}  // namespace tv::awg
#endif
