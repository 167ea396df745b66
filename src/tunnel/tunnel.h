// The tunnel object through which the controller starts, watches and stops
// the one VPN tunnel of the process.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "sys/error.h"
#include "tunnel/config.h"
#include "tunnel/failures.h"
#include "tunnel/stats.h"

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
};

// The running userspace device as far as the tunnel object reads it.
class Device {
 public:
  virtual ~Device() = default;
  // The device's "get" text.
  virtual Result<std::string> getConfig() = 0;
};

class Tunnel final : public Runner {
 public:
  static std::shared_ptr<Tunnel> New();

  Status Start(const Config& c) override;
  void Stop() override;
  std::shared_ptr<FailureQueue> Failed() override;
  Result<TrafficStats> Stats() override;

  static constexpr size_t kFailureRoom = 2;

 private:
  Tunnel() = default;
  void cleanupLocked();

  std::mutex mu_;
  std::shared_ptr<Device> dev_;
  std::shared_ptr<FailureQueue> failed_;
};

}  // namespace tv::tunnel
