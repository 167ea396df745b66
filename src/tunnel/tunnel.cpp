#include "tunnel/tunnel.h"

namespace tv::tunnel {

std::shared_ptr<Tunnel> Tunnel::New() { return std::shared_ptr<Tunnel>(new Tunnel()); }

Status Tunnel::Start(const Config& c) {
  std::lock_guard lock(mu_);
  if (dev_) return fail("tunnel allaqachon ishlayapti");
  auto p = parse(c);
  if (!p) return fail(p.error());
  failed_ = std::make_shared<FailureQueue>(kFailureRoom);
  // The adapter and the userspace device are not part of this build yet:
  // a checked configuration goes no further, and nothing is left running.
  cleanupLocked();
  return fail("qurilma yaratilmadi: tunnel device is not available in this build");
}

void Tunnel::Stop() {
  std::lock_guard lock(mu_);
  cleanupLocked();
}

void Tunnel::cleanupLocked() { dev_.reset(); }

std::shared_ptr<FailureQueue> Tunnel::Failed() {
  std::lock_guard lock(mu_);
  return failed_;
}

Result<TrafficStats> Tunnel::Stats() {
  std::shared_ptr<Device> dev;
  {
    std::lock_guard lock(mu_);
    dev = dev_;
  }
  if (!dev) return fail("not running");
  auto text = dev->getConfig();
  if (!text) return fail(text.error());
  return parseStats(*text);
}

}  // namespace tv::tunnel
