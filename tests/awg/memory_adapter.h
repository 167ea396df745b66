// An adapter whose packets live in memory: the test plays the operating system.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "awg/adapter.h"

namespace tv::awg {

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

}  // namespace tv::awg
