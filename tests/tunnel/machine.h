// A whole machine for the tunnel object: the IP configuration model, a
// firewall, manual timers, memory adapters and real UDP sockets whose
// interface pins are only recorded.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "tunnel/fake_net.h"
#include "tunnel/tunnel.h"

namespace tv::tunnel::testing {

inline constexpr LUID kTunLuid = 0x35000001000000, kEthLuid = 0x6000001000000;

// The platform's UDP sockets with a recording interface binding (none when
// `offer` is false).
class RecordingBind final : public awg::Bind {
 public:
  RecordingBind(std::shared_ptr<FakeBinding> binding, bool offer);
  Result<uint16_t> open(uint16_t port) override { return inner_->open(port); }
  Status close() override { return inner_->close(); }
  int lanes() const override { return inner_->lanes(); }
  Result<size_t> receive(int lane, std::span<awg::BindMessage> msgs) override { return inner_->receive(lane, msgs); }
  Status send(std::span<const awg::BindMessage> msgs) override { return inner_->send(msgs); }
  Status setMark(uint32_t mark) override { return inner_->setMark(mark); }
  awg::InterfaceBinding* interfaceBinding() override { return offer_ ? binding_.get() : nullptr; }

 private:
  std::unique_ptr<awg::Bind> inner_;
  std::shared_ptr<FakeBinding> binding_;
  bool offer_;
};

struct Machine {
  Machine();
  Platform platform();

  std::shared_ptr<FakeNet> net = std::make_shared<FakeNet>();
  std::shared_ptr<FakeFirewall> firewall = std::make_shared<FakeFirewall>();
  std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
  std::shared_ptr<FakeBinding> binding = std::make_shared<FakeBinding>();
  bool bindHasBinding = true;
  uint32_t adapterError = 0;  // every creation fails with it
  uint64_t uptimeMs = 60'000;
  std::vector<std::chrono::milliseconds> pauses;
  int attempts = 0;
  std::shared_ptr<std::atomic<int>> liveAdapters = std::make_shared<std::atomic<int>>(0);
};

}  // namespace tv::tunnel::testing
