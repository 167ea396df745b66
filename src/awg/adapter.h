// The packet side of the device: IP packets in and out of the operating
// system. Implementations: an in-memory adapter (tests), a Linux TUN device,
// and, once its binding exists, Wintun (session rings with a read-wait
// event) behind this same interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sys/error.h"

namespace tv::awg {

constexpr size_t kDefaultMtu = 1420;

class Adapter {
 public:
  virtual ~Adapter() = default;
  // Reads one packet. With wait, blocks until one arrives; without, returns
  // 0 when none is ready. Fails once the adapter is closed.
  virtual Result<size_t> read(std::span<uint8_t> buf, bool wait) = 0;
  virtual Status write(std::span<const uint8_t> packet) = 0;
  // The MTU: the forced one, or 1420 until one is forced.
  virtual size_t mtu() const = 0;
  virtual void forceMtu(size_t mtu) = 0;
  // The interface's LUID; 0 once closed.
  virtual uint64_t luid() const = 0;
  // Ends the session and wakes a blocked read; idempotent.
  virtual Status close() = 0;
};

// Packets in memory: the test plays the operating system.
class MemoryAdapter : public Adapter {
 public:
  explicit MemoryAdapter(uint64_t luid = 1) : luid_(luid) {}
  Result<size_t> read(std::span<uint8_t> buf, bool wait) override;
  Status write(std::span<const uint8_t> packet) override;
  size_t mtu() const override;
  void forceMtu(size_t mtu) override;
  uint64_t luid() const override;
  Status close() override;

  // The system's side: a packet for the device to send, and one it wrote.
  void inject(std::vector<uint8_t> packet);
  std::optional<std::vector<uint8_t>> take(std::chrono::milliseconds timeout);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> toDevice_, fromDevice_;
  bool closed_ = false;
  size_t mtu_ = 0;
  uint64_t luid_;
};

#ifdef __linux__
// A Linux TUN interface (/dev/net/tun, no packet information header).
Result<std::unique_ptr<Adapter>> createTunAdapter(const std::string& name, size_t mtu);
#endif

}  // namespace tv::awg
