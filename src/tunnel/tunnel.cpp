/*
 * Brings one VPN tunnel up and down, with its state guarded by mu_. Start parses the config, then
 * startLocked builds the interface watcher, the queues with their forwarding thread, the adapter,
 * the optional firewall and the device, and last hands the device's binding and adapter to the
 * watcher. The watcher comes first so that interface arrivals caused by creating the adapter are
 * already collected. A failure inside startLocked goes to cleanupLocked, the same teardown that
 * Stop and the destructor use.
 */
#include "tunnel/tunnel.h"

#include "sys/format.h"
#include "sys/log.h"
#include "tunnel/watcher.h"

namespace tv::tunnel {

std::shared_ptr<Tunnel> Tunnel::New() { return New(systemPlatform()); }

std::shared_ptr<Tunnel> Tunnel::New(Platform platform) {
  return std::shared_ptr<Tunnel>(new Tunnel(std::move(platform)));
}

Tunnel::~Tunnel() { Stop(); }

Status Tunnel::Start(const Config& c) {
  std::lock_guard lock(mu_);
  if (dev_) return fail("tunnel allaqachon ishlayapti");
  auto p = parse(c);
  if (!p) return fail(p.error());
  auto st = startLocked(c, *p);
  // A failed start can leave a watcher, a thread, an adapter or a device behind; cleanupLocked
  // copes with each partial state, so the next Start finds dev_ empty.
  if (!st) cleanupLocked();
  return st;
}

Status Tunnel::startLocked(const Config& c, const parsed& p) {
  if (!sys_.net) return fail(errorf("tarmoq kuzatuvchisi: %w", Error("IP configuration is not available")));
  auto watcher = InterfaceWatcher::watchInterface(sys_.net, sys_.timers);
  if (!watcher) return fail(errorf("tarmoq kuzatuvchisi: %w", watcher.error()));
  watcher_ = *watcher;

  failed_ = std::make_shared<FailureQueue>(kFailureRoom);
  handshakes_ = std::make_shared<HandshakeCount>();
  // The thread captures the two queues and not the Tunnel. Its loop ends once pop() yields
  // nothing, which is why cleanupLocked closes the queue before it joins.
  forwarder_ = std::thread([from = watcher_->errors(), to = failed_] {
    while (auto e = from->pop()) to->offer(std::move(*e));  // a full queue drops it
  });

  auto adapter = createAdapterLocked();
  if (!adapter) return fail(errorf("Wintun adapterini yaratib bo'lmadi: %w", adapter.error()));
  tun_ = std::move(*adapter);

  // The version packs two 16-bit halves: 0x0000000E is logged as 0.14. Without a version the start
  // simply goes on.
  if (auto v = sys_.driverVersion ? sys_.driverVersion() : fail("no driver"))
    log::printf("Wintun %d.%d", *v >> 16, *v & 0xFFFF);

  if (c.KillSwitch) {
    log::printf("Kill-switch yoqilmoqda");
    // Needs the adapter's LUID, so it runs before tun_ is moved into the device below.
    auto st = sys_.firewall ? sys_.firewall->EnableFirewall(tun_->luid(), false, p.dns)
                            : fail("the filtering engine is not available");
    if (!st) return fail(errorf("firewall: %w", st.error()));
  }

  awg::Logger logger;
  logger.error = [](const std::string& line) { log::printf("awg: %s", line); };
  // The device's timers run on Windows' tick count, which goes on while the
  // machine sleeps: after a resume its stale session is dropped and a new
  // handshake begins without the user.
  dev_ = std::make_shared<awg::Device>(std::move(tun_), sys_.createBind(), logger,
                                       std::make_shared<awg::WindowsClock>());
  // The controller shows "on" the moment the first handshake completes,
  // not at its next look at the statistics.
  dev_->onHandshake([count = handshakes_] { count->notify(); });

  if (auto st = dev_->ipcSet(SecretText(uapi(c, p)).view()); !st) return fail(errorf("sozlama: %w", st.error()));
  if (auto st = dev_->up(); !st) return fail(errorf("ishga tushirish: %w", st.error()));
  awg::InterfaceBinding* binding = dev_->bind().interfaceBinding();
  if (!binding) return fail("bind does not support interface binding");

  watcher_->Configure(*binding, p, dev_->adapter());
  log::printf("Tunnel ishga tushdi");
  return {};
}

Result<std::unique_ptr<awg::Adapter>> Tunnel::createAdapterLocked() {
  // At most five tries with four one-second pauses between them; mu_ stays locked meanwhile, so a
  // Stop waits.
  for (int attempt = 1;; ++attempt) {
    auto adapter = sys_.createAdapter();
    if (adapter) return adapter;
    // Right after boot the driver may still be settling; later a failure is final.
    if (attempt == kAdapterAttempts || sys_.uptimeMs() > kAdapterRetryUptimeMs) return adapter;
    sys_.pause(std::chrono::seconds(1));
  }
}

void Tunnel::Stop() {
  std::lock_guard lock(mu_);
  cleanupLocked();
}

void Tunnel::cleanupLocked() {
  // The watcher goes before the device, because it holds plain pointers to the device's binding
  // and adapter and Destroy still asks the adapter for its LUID.
  if (watcher_) {
    watcher_->Destroy();
    watcher_->errors()->close();
    if (forwarder_.joinable()) forwarder_.join();
    watcher_.reset();
  }
  if (sys_.firewall) sys_.firewall->DisableFirewall();
  // Once a device exists it owns the adapter and tun_ is empty; the other branch closes the
  // adapter of a start that failed before that.
  if (dev_) {
    dev_->close();
    dev_.reset();
    tun_.reset();
  } else if (tun_) {
    (void)tun_->close();
    tun_.reset();
  }
}

std::shared_ptr<FailureQueue> Tunnel::Failed() {
  std::lock_guard lock(mu_);
  return failed_;
}

std::shared_ptr<HandshakeCount> Tunnel::Handshakes() {
  std::lock_guard lock(mu_);
  return handshakes_;
}

Result<TrafficStats> Tunnel::Stats() {
  std::shared_ptr<awg::Device> dev;
  {
    // Only the pointer is copied under the lock: the query then runs without blocking Stop, and
    // the copy keeps the device object alive until it returns.
    std::lock_guard lock(mu_);
    dev = dev_;
  }
  if (!dev) return fail("not running");
  auto got = dev->ipcGet();
  if (!got) return fail(got.error());
  SecretText text(std::move(*got));  // it names the private key too
  return parseStats(text.view());
}

}  // namespace tv::tunnel
