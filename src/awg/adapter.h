// The packet side of the device: IP packets in and out of the operating
// system. Implementations: a Linux TUN device and Wintun (session rings with
// a read-wait event); tests add one in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

#ifdef __linux__
// A Linux TUN interface (/dev/net/tun, no packet information header). MTUs
// above what the device carries (kMaxMtu) are refused.
Result<std::unique_ptr<Adapter>> createTunAdapter(const std::string& name, size_t mtu);
#endif

}  // namespace tv::awg
