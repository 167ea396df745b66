// UDP bind over Linux sockets with recvmmsg and sendmmsg.
#ifndef _WIN32
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "awg/bind.h"
#include "awg/sockaddr.h"
#include "sys/format.h"

#ifndef SO_BINDTOIFINDEX
#define SO_BINDTOIFINDEX 62
#endif

namespace tv::awg {

namespace {

constexpr size_t kMaxBatch = 128;

class LinuxBind : public Bind, public InterfaceBinding {
 public:
  ~LinuxBind() override { close(); }

  Result<uint16_t> open(uint16_t port) override {
    std::unique_lock lock(mu_);
    if (open_) return fail("bind already open");
    for (int attempt = 0; attempt < 10; ++attempt) {
      int v4 = -1, v6 = -1;
      uint16_t got = port;
      auto r = openSocket(AF_INET, got, v4);
      if (!r) return fail(r.error());
      got = *r;
      auto r6 = openSocket(AF_INET6, got, v6);
      if (!r6 && port == 0 && errno == EADDRINUSE) {
        ::close(v4);
        continue;  // the kernel's free v4 port is taken on v6: try another
      }
      fds_[0] = v4;
      fds_[1] = r6 ? v6 : -1;  // no IPv6 on this machine: IPv4 only
      applyPins();
      if (mark_) applyMark();
      open_ = true;
      return got;
    }
    return fail("no UDP port free on both IPv4 and IPv6");
  }

  Status close() override {
    std::unique_lock lock(mu_);
    if (!open_) return {};
    open_ = false;
    // Wakes blocked receivers; descriptors are closed only once they left,
    // so that none of them reads from a reused descriptor.
    for (int fd : fds_)
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    cv_.wait(lock, [&] { return receivers_ == 0; });
    for (int& fd : fds_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    return {};
  }

  int lanes() const override {
    std::lock_guard lock(mu_);
    return (fds_[0] >= 0) + (fds_[1] >= 0);
  }

  Result<size_t> receive(int lane, std::span<BindMessage> msgs) override {
    int fd;
    {
      std::lock_guard lock(mu_);
      if (!open_) return fail(bindClosedError());
      fd = lane == 0 ? fds_[0] : fds_[1];
      if (fd < 0) return fail(errorf("no lane %d: %w", lane, bindClosedError()));
      ++receivers_;
    }
    size_t n = std::min(msgs.size(), kMaxBatch);
    mmsghdr hdr[kMaxBatch];
    iovec iov[kMaxBatch];
    sockaddr_storage from[kMaxBatch];
    for (size_t i = 0; i < n; ++i) {
      iov[i] = {msgs[i].data, msgs[i].size};
      hdr[i] = {};
      hdr[i].msg_hdr.msg_iov = &iov[i];
      hdr[i].msg_hdr.msg_iovlen = 1;
      hdr[i].msg_hdr.msg_name = &from[i];
      hdr[i].msg_hdr.msg_namelen = sizeof from[i];
    }
    int got;
    do {
      got = ::recvmmsg(fd, hdr, unsigned(n), MSG_WAITFORONE, nullptr);
    } while (got < 0 && errno == EINTR);
    int err = errno;
    std::lock_guard lock(mu_);
    if (--receivers_ == 0) cv_.notify_all();
    if (!open_) return fail(bindClosedError());
    if (got < 0) {
      // An ICMP error for an earlier datagram: nothing to receive this time.
      if (err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH) return size_t(0);
      // Anything else (the network going down under the socket) is the
      // lane's to retry: only close() ends it.
      return fail(strf("recvmmsg: %s", std::strerror(err)));
    }
    for (int i = 0; i < got; ++i) {
      msgs[i].size = hdr[i].msg_len;
      msgs[i].peer = fromSockaddr(from[i]);
    }
    return size_t(got);
  }

  Status send(std::span<const BindMessage> msgs) override {
    int fds[2];
    bool hole[2];
    {
      std::lock_guard lock(mu_);
      if (!open_) return fail(bindClosedError());
      fds[0] = fds_[0];
      fds[1] = fds_[1];
      hole[0] = blackhole_[0];
      hole[1] = blackhole_[1];
      ++receivers_;  // keeps the descriptors alive too
    }
    Status st;
    for (int fam = 0; fam < 2 && st; ++fam) {
      if (hole[fam] || fds[fam] < 0) continue;
      uint8_t want = fam == 0 ? 4 : 6;
      mmsghdr hdr[kMaxBatch];
      iovec iov[kMaxBatch];
      sockaddr_storage to[kMaxBatch];
      size_t n = 0;
      auto flush = [&] {
        size_t done = 0;
        while (done < n) {
          int r = ::sendmmsg(fds[fam], hdr + done, unsigned(n - done), 0);
          if (r < 0) {
            if (errno == EINTR) continue;
            // A full queue or an unreachable peer drops that datagram, as UDP does.
            if (errno == EAGAIN || errno == ENOBUFS || errno == ECONNREFUSED || errno == EHOSTUNREACH ||
                errno == ENETUNREACH || errno == EPERM) {
              ++done;
              continue;
            }
            st = fail(strf("sendmmsg: %s", std::strerror(errno)));
            return;
          }
          done += size_t(r);
        }
        n = 0;
      };
      for (auto& m : msgs) {
        if (m.peer.ip.family != want) continue;
        iov[n] = {m.data, m.size};
        hdr[n] = {};
        hdr[n].msg_hdr.msg_iov = &iov[n];
        hdr[n].msg_hdr.msg_iovlen = 1;
        hdr[n].msg_hdr.msg_name = &to[n];
        hdr[n].msg_hdr.msg_namelen = toSockaddr(m.peer, to[n]);
        if (++n == kMaxBatch) flush();
      }
      if (n) flush();
    }
    std::lock_guard lock(mu_);
    if (--receivers_ == 0) cv_.notify_all();
    return st;
  }

  Status setMark(uint32_t mark) override {
    std::lock_guard lock(mu_);
    mark_ = mark;
    if (open_) applyMark();
    return {};
  }

  InterfaceBinding* interfaceBinding() override { return this; }

  Status bindSocketToInterface4(uint32_t index, bool blackhole) override { return bindFamily(0, index, blackhole); }
  Status bindSocketToInterface6(uint32_t index, bool blackhole) override { return bindFamily(1, index, blackhole); }

 private:
  Result<uint16_t> openSocket(int family, uint16_t port, int& fd) {
    fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(strf("socket: %s", std::strerror(errno)));
    int one = 1;
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    int buf = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    sockaddr_storage ss;
    socklen_t len = socklen_t(toSockaddr(anyAddress(family == AF_INET ? 4 : 6, port), ss));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0) {
      int e = errno;
      ::close(fd);
      fd = -1;
      errno = e;
      return fail(strf("bind UDP port %d: %s", port, std::strerror(e)));
    }
    len = sizeof ss;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    return fromSockaddr(ss).port;
  }

  void applyMark() {
    for (int fd : fds_)
      if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark_, sizeof mark_);
  }

  // Dropping takes effect at once; sending again only once the new pin
  // holds. A refused pin leaves the family as it was.
  Status bindFamily(int fam, uint32_t index, bool blackhole) {
    std::lock_guard lock(mu_);
    if (!open_) return fail(bindClosedError());
    if (blackhole) blackhole_[fam] = true;
    if (fds_[fam] >= 0)
      if (auto st = pinSocket(fds_[fam], index); !st) return st;
    pin_[fam] = index;
    blackhole_[fam] = blackhole;
    return {};
  }

  static Status pinSocket(int fd, uint32_t index) {
    int idx = int(index);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &idx, sizeof idx) < 0)
      return fail(strf("bind socket to interface %d: %s", index, std::strerror(errno)));
    return {};
  }

  // New sockets carry the pins made before, so that a reopened bind never
  // sends through whatever the routing table picks (the tunnel itself,
  // when its default route is in place). One that cannot be pinned drops.
  void applyPins() {
    for (int fam = 0; fam < 2; ++fam)
      if (fds_[fam] >= 0 && pin_[fam] && !pinSocket(fds_[fam], pin_[fam])) blackhole_[fam] = true;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  int fds_[2] = {-1, -1};
  // Per family, for the life of the bind: the interface asked for (0: none)
  // and whether its packets are dropped.
  uint32_t pin_[2] = {0, 0};
  bool blackhole_[2] = {false, false};
  bool open_ = false;
  int receivers_ = 0;
  uint32_t mark_ = 0;
};

}  // namespace

std::unique_ptr<Bind> createDefaultBind() { return std::make_unique<LinuxBind>(); }

}  // namespace tv::awg
#endif
