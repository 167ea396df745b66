/*
 * Builds the Platform for the tunnel object from the fakes held in Machine, so a test steers a run
 * and reads its outcome through Machine's fields. The net, firewall and timers are shared with the
 * Platform, while adapters and binds are made anew at each call and report back through shared
 * counters and bindings.
 */
#include "tunnel/machine.h"

#include "awg/memory_adapter.h"  // tests/awg

namespace tv::tunnel::testing {
namespace {

// Counts the adapters that exist and are not closed.
class CountedAdapter final : public awg::MemoryAdapter {
 public:
  CountedAdapter(LUID luid, std::shared_ptr<std::atomic<int>> live) : MemoryAdapter(luid), live_(std::move(live)) {
    ++*live_;
  }
  ~CountedAdapter() override { (void)close(); }
  Status close() override {
    // The exchange lets only the first close lower the count, so an explicit close followed by the
    // destructor's own counts once.
    if (!closed_.exchange(true)) --*live_;
    return MemoryAdapter::close();
  }

 private:
  std::shared_ptr<std::atomic<int>> live_;
  std::atomic<bool> closed_{false};
};

}  // namespace

RecordingBind::RecordingBind(std::shared_ptr<FakeBinding> binding, bool offer)
    : inner_(awg::createDefaultBind()), binding_(std::move(binding)), offer_(offer) {}

Machine::Machine() {
  net->addInterface({kEthLuid, 4, winipcfg::IfOperStatusUp, {winipcfg::AF_INET_, winipcfg::AF_INET6_}, 25});
  net->addDefaultRoute(kEthLuid, 0);
}

// The callbacks capture this Machine, so it must outlive the Platform and whatever calls them.
// Fields such as adapterError and uptimeMs are read at call time, so a test may change them later.
Platform Machine::platform() {
  Platform p;
  p.net = net;
  p.firewall = firewall;
  p.timers = timers;
  p.createAdapter = [this]() -> Result<std::unique_ptr<awg::Adapter>> {
    // Counted before the error check, so failed creations are attempts too.
    ++attempts;
    if (adapterError) return failSystem(adapterError);
    // The adapter's IPv4 interface comes with it and is announced at once.
    net->addInterface({kTunLuid, 9, winipcfg::IfOperStatusUp, {winipcfg::AF_INET_}, 5});
    net->notifyInterface(kAddInstance, kTunLuid, winipcfg::AF_INET_);
    return std::unique_ptr<awg::Adapter>(std::make_unique<CountedAdapter>(kTunLuid, liveAdapters));
  };
  p.driverVersion = []() -> Result<uint32_t> { return 14u; };
  p.createBind = [this] { return std::unique_ptr<awg::Bind>(std::make_unique<RecordingBind>(binding, bindHasBinding)); };
  p.uptimeMs = [this] { return uptimeMs; };
  p.pause = [this](std::chrono::milliseconds d) { pauses.push_back(d); };
  return p;
}

}  // namespace tv::tunnel::testing
