// The Linux TUN adapter. Reads are non-blocking with a poll on an eventfd
// beside the device, so close() wakes a waiting reader without a signal.
#ifdef __linux__
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "awg/adapter.h"
#include "awg/pipeline.h"
#include "sys/format.h"
#include "sys/tun_linux.h"

namespace tv::awg {

namespace {

// Owns both descriptors until destruction. close() only sets the flag and signals, so a reader
// still inside read() never works on a descriptor number that was closed and given out again.
class TunAdapter : public Adapter {
 public:
  TunAdapter(int fd, int wake, std::string name) : fd_(fd), wake_(wake), name_(std::move(name)) {}
  ~TunAdapter() override {
    close();
    ::close(fd_);
    ::close(wake_);
  }

  // Without wait, an empty device gives 0 rather than an error. With wait, the loop tries the read
  // again after every wakeup and checks closed_ first.
  Result<size_t> read(std::span<uint8_t> buf, bool wait) override {
    while (true) {
      if (closed_.load()) return fail("adapter closed");
      // One byte beyond the buffer tells a packet that fits from one the
      // kernel would cut to the buffer's size without a word.
      uint8_t extra;
      iovec iov[2] = {{buf.data(), buf.size()}, {&extra, 1}};
      ssize_t n = ::readv(fd_, iov, 2);
      // With a 1500-byte buffer, a longer packet makes readv return 1501, the extra byte included.
      if (n > ssize_t(buf.size())) return fail(strf("tun read: a packet larger than %d bytes", buf.size()));
      if (n >= 0) return size_t(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return fail(strf("tun read: %s", std::strerror(errno)));
      if (!wait) return size_t(0);
      // Nothing reads the eventfd back, so once signalled it stays readable and wakes every later
      // poll as well.
      pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) return fail(strf("tun poll: %s", std::strerror(errno)));
    }
  }

  Status write(std::span<const uint8_t> packet) override {
    if (closed_.load()) return fail("adapter closed");
    if (::write(fd_, packet.data(), packet.size()) < 0) return fail(strf("tun write: %s", std::strerror(errno)));
    return {};
  }

  size_t mtu() const override {
    size_t m = mtu_.load();
    return m ? m : kDefaultMtu;
  }

  void forceMtu(size_t mtu) override {
    if (mtu > kMaxMtu) return;  // createTunAdapter refuses such a value
    // Stored before the device is touched, so mtu() reports this value even if the socket or the
    // ioctl fails.
    mtu_ = mtu;
    // The ioctl needs some socket to go through; nothing is sent on it.
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    ifreq ifr{};
    // The zeroed ifreq and the copy of at most IFNAMSIZ - 1 bytes keep the name terminated.
    std::strncpy(ifr.ifr_name, name_.c_str(), IFNAMSIZ - 1);
    ifr.ifr_mtu = int(mtu);
    ::ioctl(s, SIOCSIFMTU, &ifr);
    ::close(s);
  }

  // Linux has no LUID, so the interface index takes its place; 0 means closed or not found.
  uint64_t luid() const override { return closed_.load() ? 0 : ifindex_; }

  Status close() override {
    // Only the first caller signals. The flag is set before the write, so a woken reader finds it.
    if (closed_.exchange(true)) return {};
    // An eventfd takes exactly an 8-byte integer.
    uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake_, &one, sizeof one);
    return {};
  }

  uint64_t ifindex_ = 0;
  std::atomic<size_t> mtu_{0};

 private:
  int fd_, wake_;
  std::string name_;
  std::atomic<bool> closed_{false};
};

}  // namespace

// An MTU of 0 leaves the device's own setting alone, and mtu() then reports kDefaultMtu.
Result<std::unique_ptr<Adapter>> createTunAdapter(const std::string& name, size_t mtu) {
  if (mtu > kMaxMtu) return fail(strf("MTU %d is above the %d bytes the device carries", mtu, kMaxMtu));
  auto tun = sys::openTunDevice(name);
  if (!tun) return fail(tun.error());
  int fd = tun->fd;
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // No object owns fd yet, so it has to be closed by hand on this path.
  if (wake < 0) {
    ::close(fd);
    return fail(strf("eventfd: %s", std::strerror(errno)));
  }
  auto a = std::make_unique<TunAdapter>(fd, wake, tun->name);
  if (unsigned index = ::if_nametoindex(tun->name.c_str())) a->ifindex_ = index;
  if (mtu) a->forceMtu(mtu);
  return std::unique_ptr<Adapter>(std::move(a));
}

}  // namespace tv::awg
#endif
