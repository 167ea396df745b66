// The tunnel object through which the controller starts, watches and stops
// the one VPN tunnel of the process.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "awg/device.h"
#include "sys/error.h"
#include "tunnel/config.h"
#include "tunnel/failures.h"
#include "tunnel/net.h"
#include "tunnel/stats.h"
#include "tunnel/timer.h"

namespace tv::tunnel {

// What the controller needs of a tunnel: the real `Tunnel`, or a scripted
// one in the controller's tests.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual Status Start(const Config& c) = 0;
  // Never fails; with nothing running it does nothing.
  virtual void Stop() = 0;
  // The failure queue of the latest start; none before the first.
  virtual std::shared_ptr<FailureQueue> Failed() = 0;
  // "not running" when no device exists.
  virtual Result<TrafficStats> Stats() = 0;
  // The handshakes completed since the latest start; none before the first.
  virtual std::shared_ptr<HandshakeCount> Handshakes() = 0;
};

class InterfaceWatcher;

// The parts of the system a tunnel is made of: the program's are the real
// ones (systemPlatform); tests replace the ones they need to drive.
struct Platform {
  std::shared_ptr<Net> net;            // IP configuration and notifications
  std::shared_ptr<Firewall> firewall;  // the kill switch
  std::shared_ptr<TimerClock> timers;  // the default-route monitors' debounce
  std::function<Result<std::unique_ptr<awg::Adapter>>()> createAdapter;  // "Tavrin" with its GUID, MTU 0
  std::function<Result<uint32_t>()> driverVersion;
  std::function<std::unique_ptr<awg::Bind>()> createBind;
  std::function<uint64_t()> uptimeMs;  // since boot
  std::function<void(std::chrono::milliseconds)> pause;
};
Platform systemPlatform();

class Tunnel final : public Runner {
 public:
  static std::shared_ptr<Tunnel> New();
  static std::shared_ptr<Tunnel> New(Platform platform);
  ~Tunnel() override;

  Status Start(const Config& c) override;
  void Stop() override;
  std::shared_ptr<FailureQueue> Failed() override;
  Result<TrafficStats> Stats() override;
  std::shared_ptr<HandshakeCount> Handshakes() override;

  static constexpr size_t kFailureRoom = 2;
  static constexpr int kAdapterAttempts = 5;
  static constexpr uint64_t kAdapterRetryUptimeMs = 240'000;

 private:
  explicit Tunnel(Platform platform) : sys_(std::move(platform)) {}
  Status startLocked(const Config& c, const parsed& p);
  Result<std::unique_ptr<awg::Adapter>> createAdapterLocked();
  void cleanupLocked();

  const Platform sys_;
  std::mutex mu_;
  std::shared_ptr<awg::Device> dev_;
  std::unique_ptr<awg::Adapter> tun_;  // until the device takes it over
  std::shared_ptr<InterfaceWatcher> watcher_;
  std::thread forwarder_;  // watcher errors -> failed_
  std::shared_ptr<FailureQueue> failed_;
  std::shared_ptr<HandshakeCount> handshakes_;
};

}  // namespace tv::tunnel
