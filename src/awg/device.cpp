#include "awg/device.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tv::awg {

namespace {
constexpr size_t kHandshakeQueue = 1024;
// Beyond this many waiting handshakes the device is under load and asks for cookies.
constexpr size_t kUnderLoad = kHandshakeQueue / 8;
constexpr auto kTimerStep = std::chrono::milliseconds(100);
// Changed counts of dropped handshake messages are logged at most this often.
constexpr Time kDropReportGap = std::chrono::seconds(10);

// A run of failed reads from the adapter or the sockets: reported once at
// its start and once at its end, so that a source that keeps failing
// neither stops the device nor floods the log.
class FailureRun {
 public:
  // Counts a failure; true for the first of a run, the one to report.
  bool failed() { return failures_++ == 0; }
  int failures() const { return failures_; }
  // Ends a run; true when it was long enough to report its end.
  bool worked() { return std::exchange(failures_, 0) > 1; }

 private:
  int failures_ = 0;
};
}  // namespace

Device::Device(std::unique_ptr<Adapter> adapter, std::unique_ptr<Bind> bind, Logger logger,
               std::shared_ptr<const Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemClock>()),
      core_(*clock_),
      adapter_(std::move(adapter)),
      bind_(std::move(bind)),
      log_(std::move(logger)),
      slotSize_(packetBufferFor(std::min(adapter_->mtu(), kMaxMtu))) {
  {
    std::lock_guard lock(core_.mutex());
    core_.setMtuLocked(adapter_->mtu());
  }
  unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  lifeThreads_.emplace_back([this] { readAdapter(); });
  lifeThreads_.emplace_back([this] { sendInOrder(); });
  lifeThreads_.emplace_back([this] { writeInOrder(); });
  for (unsigned i = 0; i < workers; ++i) lifeThreads_.emplace_back([this] { cryptoWorker(); });
}

Device::~Device() { close(); }

Status Device::ipcSet(std::string_view text) {
  Outbox out;
  std::unique_lock state(stateMu_);
  settleLocked(state);
  if (closed_) return fail("device closed");
  auto change = [&] {
    std::lock_guard lock(core_.mutex());
    return parseConfig(text, core_.obfuscationLocked());
  }();
  if (!change) {
    log_.errorf("configuration refused: %w", change.error());
    return fail(change.error());
  }
  if (up_ && change->listenPort && *change->listenPort != settings_.listenPort) {
    // A new port while up: the bind is reopened on it before anything else
    // changes; if it cannot be, the device goes on as it was, on its old
    // port (its sessions handshake again, as after any rebind).
    uint16_t oldPort = settings_.listenPort;
    stopUpThreadsLocked(state);
    if (auto st = startLocked(*change->listenPort, out); !st) {
      log_.errorf("configuration refused: %w", st.error());
      if (auto back = startLocked(oldPort, out); !back) log_.errorf("cannot reopen the UDP bind: %w", back.error());
      state.unlock();
      sendControl(out);
      return st;
    }
  }
  {
    std::lock_guard lock(core_.mutex());
    uint16_t port = settings_.listenPort;
    applyConfigLocked(core_, settings_, *change, out);
    if (up_) settings_.listenPort = port;  // the port actually open
  }
  if (change->fwmark) bind_->setMark(settings_.fwmark);
  state.unlock();
  sendControl(out);
  return {};
}

Result<std::string> Device::ipcGet() {
  std::lock_guard state(stateMu_);
  if (closed_) return fail("device closed");
  std::lock_guard lock(core_.mutex());
  return configTextLocked(core_, settings_);
}

uint16_t Device::listenPort() {
  std::unique_lock state(stateMu_);
  settleLocked(state);
  return settings_.listenPort;
}

std::optional<Key> Device::publicKey() {
  std::lock_guard lock(core_.mutex());
  if (auto& self = core_.identityLocked()) return self->pub;
  return std::nullopt;
}

void Device::settleLocked(std::unique_lock<std::mutex>& lock) {
  stateCv_.wait(lock, [&] { return !stopping_; });
}

Status Device::startLocked(uint16_t port, Outbox& out) {
  if (size_t mtu = adapter_->mtu(); packetBufferFor(mtu) > slotSize_)
    return fail(errorf("the adapter's MTU %d is above the %d bytes this device carries", mtu,
                       slotSize_ - kTransportHeader - 32));
  auto got = bind_->open(port);
  if (!got) return fail(errorf("cannot open the UDP bind on port %d: %w", port, got.error()));
  settings_.listenPort = *got;
  if (settings_.fwmark) bind_->setMark(settings_.fwmark);
  up_ = true;
  upRunning_ = true;
  int lanes = bind_->lanes();
  for (int lane = 0; lane < lanes; ++lane) upThreads_.emplace_back([this, lane] { receiveLane(lane); });
  upThreads_.emplace_back([this] { handshakeWorker(); });
  upThreads_.emplace_back([this] { timerLoop(); });
  std::lock_guard lock(core_.mutex());
  core_.setMtuLocked(adapter_->mtu());
  core_.upLocked(out);
  log_.verbosef("device up on UDP port %d", settings_.listenPort);
  return {};
}

Status Device::up() {
  Outbox out;
  {
    std::unique_lock state(stateMu_);
    settleLocked(state);
    if (closed_) return fail("device closed");
    if (up_) return {};
    if (auto st = startLocked(settings_.listenPort, out); !st) {
      log_.errorf("%w", st.error());
      return st;
    }
  }
  sendControl(out);
  return {};
}

void Device::stopUpThreadsLocked(std::unique_lock<std::mutex>& lock) {
  settleLocked(lock);
  if (!up_) return;
  up_ = false;
  upRunning_ = false;
  stopping_ = true;
  {
    std::lock_guard l(core_.mutex());
    core_.downLocked();
  }
  bind_->close();
  {
    std::lock_guard l(hsMu_);
    hsCv_.notify_all();
  }
  {
    std::lock_guard l(timerMu_);
    timerCv_.notify_all();
  }
  auto threads = std::move(upThreads_);
  upThreads_.clear();
  lock.unlock();
  for (auto& t : threads) t.join();
  lock.lock();
  {
    std::lock_guard l(hsMu_);
    hsQueue_.clear();
  }
  stopping_ = false;
  stateCv_.notify_all();
}

Status Device::down() {
  std::unique_lock state(stateMu_);
  settleLocked(state);
  if (closed_) return fail("device closed");
  stopUpThreadsLocked(state);
  log_.verbosef("device down");
  return {};
}

void Device::close() {
  std::unique_lock state(stateMu_);
  settleLocked(state);
  if (closed_) return;
  stopUpThreadsLocked(state);
  if (closed_) return;
  closed_ = true;
  closing_ = true;
  adapter_->close();
  outbound_.close();
  inbound_.close();
  {
    std::lock_guard l(cryptoMu_);
    cryptoClosing_ = true;
    cryptoCv_.notify_all();
  }
  {
    std::lock_guard l(timerMu_);
    timerCv_.notify_all();  // a reader backing off after a failed read
  }
  auto threads = std::move(lifeThreads_);
  state.unlock();
  for (auto& t : threads) t.join();
  std::lock_guard l(core_.mutex());
  core_.removeAllPeersLocked();
}

void Device::onHandshake(std::function<void()> listener) {
  std::lock_guard lock(listenerMu_);
  handshakeListener_ = std::move(listener);
}

void Device::tellHandshake(Outbox& out) {
  if (!std::exchange(out.handshakeCompleted, false)) return;
  std::function<void()> listener;
  {
    std::lock_guard lock(listenerMu_);
    listener = handshakeListener_;
  }
  if (listener) listener();
}

void Device::sendControl(Outbox& out) {
  if (out.datagrams.empty()) return;
  std::vector<BindMessage> msgs;
  msgs.reserve(out.datagrams.size());
  for (auto& d : out.datagrams) msgs.push_back({d.bytes.data(), d.bytes.size(), d.to});
  std::lock_guard lock(sendMu_);
  bind_->send(msgs);
  out.datagrams.clear();
}

// ---- outbound: adapter -> core -> workers -> bind ---------------------------

bool Device::waitRetry(int failures, const std::atomic<bool>& stop, bool stopWhen) {
  // 1 ms doubling to a second: a broken source costs nothing while it stays broken.
  auto pause = std::chrono::milliseconds(int64_t(1) << std::min(failures - 1, 10));
  std::unique_lock lock(timerMu_);
  return !timerCv_.wait_for(lock, pause, [&] { return stop.load() == stopWhen; });
}

void Device::readAdapter() {
  Batch mine(slotSize_);
  Outbox control;
  FailureRun run;
  while (true) {
    // Blocks for the first packet, then takes what is ready without waiting.
    mine.count = 0;
    bool failed = false;
    while (mine.count < kBatchSize) {
      PacketSlot& s = mine.slots[mine.count];
      auto n = adapter_->read(std::span(s.buf + kTransportHeader, slotSize_ - kTransportHeader - 32),
                              mine.count == 0);
      if (!n) {
        if (closing_.load() || adapter_->luid() == 0) return;  // closed
        // A bad read (an oversized packet) must not stop the device, nor a
        // failing adapter flood the log: reported once, then retried slower.
        if (run.failed()) log_.errorf("adapter read: %w", n.error());
        failed = true;
        break;
      }
      if (int f = run.failures(); run.worked()) log_.verbosef("adapter read works again after %d failures", f);
      if (*n == 0) break;
      s.len = *n;
      ++mine.count;
    }
    size_t mtu = adapter_->mtu();
    {
      std::lock_guard lock(core_.mutex());
      core_.setMtuLocked(mtu);
      for (size_t i = 0; i < mine.count; ++i) {
        PacketSlot& s = mine.slots[i];
        s.result = 0;
        if (!core_.prepareOutgoingLocked(Bytes(s.buf + kTransportHeader, s.len), s.out, control)) s.out = {};
      }
    }
    if (mine.count == 0) {
      if (failed && run.failures() > 1 && !waitRetry(run.failures() - 1, closing_, true)) return;
      continue;
    }
    sendControl(control);
    if (!outbound_.publish(mine)) return;
  }
}

void Device::cryptoWorker() {
  Aead aead;
  std::unique_lock lock(cryptoMu_);
  while (true) {
    Batch* b = outbound_.claimLocked();
    bool out = b != nullptr;
    if (!b) b = inbound_.claimLocked();
    if (!b) {
      if (cryptoClosing_) return;
      cryptoCv_.wait(lock);
      continue;
    }
    lock.unlock();
    for (size_t i = 0; i < b->count; ++i) {
      PacketSlot& s = b->slots[i];
      if (out) {
        s.result = s.out.keypair ? Core::seal(aead, s.out, s.buf, s.len) : 0;
      } else if (s.in.keypair) {
        int n = Core::open(aead, s.in, std::span(s.buf, s.len));
        s.result = n < 0 ? 0 : size_t(n) + 1;  // +1: an empty keepalive still counts
      } else {
        s.result = 0;
      }
    }
    aead.forget();
    lock.lock();
    (out ? outbound_ : inbound_).finishLocked(*b);
  }
}

void Device::sendInOrder() {
  std::vector<BindMessage> msgs;
  msgs.reserve(kBatchSize);
  while (Batch* b = outbound_.next()) {
    msgs.clear();
    for (size_t i = 0; i < b->count; ++i) {
      PacketSlot& s = b->slots[i];
      if (s.result) msgs.push_back({s.buf, s.result, s.out.to});
    }
    if (!msgs.empty()) {
      std::lock_guard lock(sendMu_);
      bind_->send(msgs);
    }
    outbound_.release(*b);
  }
}

// ---- inbound: bind -> core -> workers -> adapter ----------------------------

void Device::receiveLane(int lane) {
  Batch mine(slotSize_);
  std::array<BindMessage, kBatchSize> msgs;
  FailureRun run;
  while (upRunning_.load()) {
    for (size_t i = 0; i < kBatchSize; ++i) msgs[i] = {mine.slots[i].buf, slotSize_, {}};
    auto n = bind_->receive(lane, msgs);
    if (!n) {
      if (isBindClosed(n.error())) return;
      // A network going away under the socket (a sleep, a changed
      // network) must not deafen the device for good: it keeps sending
      // initiations, and their answers must still get in.
      if (run.failed()) log_.errorf("UDP receive: %w", n.error());
      if (!waitRetry(run.failures(), upRunning_, false)) return;
      continue;
    }
    if (int f = run.failures(); run.worked()) log_.verbosef("UDP receive works again after %d failures", f);
    mine.count = 0;
    Obfuscation obf;
    {
      std::lock_guard lock(core_.mutex());
      obf = core_.obfuscationLocked();
    }
    // The buffers of the transport messages go to the pipeline; handshake
    // messages are copied to their own queue.
    std::array<size_t, kBatchSize> transport;
    size_t nt = 0;
    for (size_t i = 0; i < *n; ++i) {
      auto c = classify(obf, Bytes(msgs[i].data, msgs[i].size));
      if (c.kind == Kind::Transport) {
        transport[nt++] = i;
      } else if (c.kind != Kind::Junk) {
        std::lock_guard lock(hsMu_);
        if (hsQueue_.size() < kHandshakeQueue) {
          hsQueue_.push_back({std::vector<uint8_t>(msgs[i].data, msgs[i].data + msgs[i].size), msgs[i].peer});
          hsCv_.notify_one();
        }
      }
    }
    if (nt == 0) continue;
    // Move the transport buffers to the front, in order.
    for (size_t k = 0; k < nt; ++k) {
      size_t i = transport[k];
      if (i != k) std::swap(mine.slots[k], mine.slots[i]);
      mine.slots[k].len = msgs[i].size;
      mine.slots[k].peer = msgs[i].peer;
    }
    mine.count = nt;
    {
      std::lock_guard lock(core_.mutex());
      for (size_t k = 0; k < nt; ++k) {
        PacketSlot& s = mine.slots[k];
        if (!core_.lookupIncomingLocked(Bytes(s.buf, s.len), s.in)) s.in = {};
      }
    }
    if (!inbound_.publish(mine)) return;
  }
}

void Device::writeInOrder() {
  Outbox control;
  std::array<std::pair<uint8_t*, size_t>, kBatchSize> deliver;
  while (Batch* b = inbound_.next()) {
    size_t nd = 0;
    {
      std::lock_guard lock(core_.mutex());
      for (size_t i = 0; i < b->count; ++i) {
        PacketSlot& s = b->slots[i];
        if (!s.result) continue;
        auto plain = Bytes(s.buf + kTransportHeader, s.result - 1);
        size_t len = core_.acceptIncomingLocked(s.in, plain, s.len, s.peer, control);
        if (len) deliver[nd++] = {s.buf + kTransportHeader, len};
      }
    }
    for (size_t i = 0; i < nd; ++i) adapter_->write(std::span(deliver[i].first, deliver[i].second));
    inbound_.release(*b);
    sendControl(control);
    tellHandshake(control);
  }
}

// ---- control: handshakes and timers -----------------------------------------

void Device::handshakeWorker() {
  Outbox out;
  while (true) {
    HandshakeItem item;
    bool underLoad;
    {
      std::unique_lock lock(hsMu_);
      hsCv_.wait(lock, [&] { return !upRunning_.load() || !hsQueue_.empty(); });
      if (!upRunning_.load()) return;
      item = std::move(hsQueue_.front());
      hsQueue_.pop_front();
      underLoad = hsQueue_.size() >= kUnderLoad;
    }
    core_.receive(item.bytes, item.from, out, underLoad);
    out.packets.clear();
    sendControl(out);  // the confirming keepalive goes first
    tellHandshake(out);
  }
}

void Device::timerLoop() {
  Outbox out;
  HandshakeDrops reported;
  Time lastReport = clock_->now() - kDropReportGap;
  std::unique_lock lock(timerMu_);
  while (upRunning_.load()) {
    timerCv_.wait_for(lock, kTimerStep, [&] { return !upRunning_.load(); });
    if (!upRunning_.load()) return;
    lock.unlock();
    core_.tick(out);
    sendControl(out);
    reportHandshakeDrops(reported, lastReport);
    lock.lock();
  }
}

void Device::reportHandshakeDrops(HandshakeDrops& reported, Time& lastReport) {
  HandshakeDrops now;
  {
    std::lock_guard lock(core_.mutex());
    now = core_.handshakeDropsLocked();
  }
  if (now == reported || clock_->now() - lastReport < kDropReportGap) return;
  log_.errorf("handshake messages dropped so far: stale index %d, superseded %d, rate limited %d, cookie %d, invalid %d",
              now.staleIndex, now.superseded, now.rateLimited, now.cookie, now.invalid);
  reported = now;
  lastReport = clock_->now();
}

}  // namespace tv::awg
