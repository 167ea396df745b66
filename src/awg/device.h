// The userspace AmneziaWG device: the protocol core between an adapter and
// a UDP bind, with its threads.
//
// Threads: for the device's life, the adapter reader, the crypto workers and
// the two in-order consumers (sender and adapter writer); while up, one
// receiver per bind lane, the handshake worker and the timer. Transport
// packets travel in batches through two ordered pipelines, so packets of a
// peer keep their order while sealing and opening run in parallel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "awg/adapter.h"
#include "awg/bind.h"
#include "awg/clock.h"
#include "awg/config.h"
#include "awg/core.h"
#include "awg/logger.h"
#include "awg/pipeline.h"

namespace tv::awg {

class Device {
 public:
  // The device starts down and owns the adapter and the bind.
  Device(std::unique_ptr<Adapter> adapter, std::unique_ptr<Bind> bind, Logger logger,
         std::shared_ptr<const Clock> clock = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The configuration protocol: lines applied as a whole, or an error and no
  // change (a new listen_port that cannot be opened included).
  Status ipcSet(std::string_view text);
  Result<std::string> ipcGet();

  // Opens the bind on the configured port (or one of its choosing) and
  // starts handshakes. Fails when the adapter's MTU is above what the
  // device's buffers carry.
  Status up();
  Status down();
  // Stops the device and closes its adapter and bind; idempotent.
  void close();

  // Called after every completed handshake, from the device's own threads
  // and with none of its locks held; it must return at once (raise a flag,
  // wake a thread). Empty: none.
  void onHandshake(std::function<void()> listener);

  Adapter& adapter() { return *adapter_; }
  Bind& bind() { return *bind_; }
  uint16_t listenPort();
  // The public key of the configured private key, if any.
  std::optional<Key> publicKey();

 private:
  void readAdapter();
  void receiveLane(int lane);
  void handshakeWorker();
  void timerLoop();
  void cryptoWorker();
  void sendInOrder();
  void writeInOrder();
  void sendControl(Outbox& out);
  void settleLocked(std::unique_lock<std::mutex>& lock);
  Status startLocked(uint16_t port, Outbox& out);
  void stopUpThreadsLocked(std::unique_lock<std::mutex>& lock);
  // Pauses after the failures-th failure in a row of a reading thread;
  // false (at once) when `stop` reads `stopWhen`: the thread is to end.
  bool waitRetry(int failures, const std::atomic<bool>& stop, bool stopWhen);
  // Logs the counts of dropped handshake messages when they changed since
  // the last report, at most once in a while.
  void reportHandshakeDrops(HandshakeDrops& reported, Time& lastReport);
  // Passes the news of a completed handshake in `out` to the listener.
  void tellHandshake(Outbox& out);

  std::shared_ptr<const Clock> clock_;
  Core core_;
  std::unique_ptr<Adapter> adapter_;
  std::unique_ptr<Bind> bind_;
  Logger log_;
  const size_t slotSize_;  // packet buffer size, from the adapter's MTU at creation

  // Guards the device's state: up, closed, settings, up-threads. While a
  // down() joins the up-threads (without the lock), `stopping_` is set and
  // every other state change waits for it (stateCv_).
  std::mutex stateMu_;
  std::condition_variable stateCv_;
  DeviceSettings settings_;
  bool up_ = false, closed_ = false, stopping_ = false;
  std::vector<std::thread> upThreads_;
  std::atomic<bool> upRunning_{false};
  std::atomic<bool> closing_{false};
  std::mutex timerMu_;
  std::condition_variable timerCv_;

  // Handshake messages wait here for the handshake worker.
  struct HandshakeItem {
    std::vector<uint8_t> bytes;
    Endpoint from;
  };
  std::mutex hsMu_;
  std::condition_variable hsCv_;
  std::deque<HandshakeItem> hsQueue_;

  std::mutex cryptoMu_;
  std::condition_variable cryptoCv_;
  bool cryptoClosing_ = false;
  Pipeline outbound_{cryptoMu_, cryptoCv_, slotSize_};
  Pipeline inbound_{cryptoMu_, cryptoCv_, slotSize_};
  std::vector<std::thread> lifeThreads_;
  std::mutex sendMu_;  // one control send at a time with the ordered sender
  std::mutex listenerMu_;
  std::function<void()> handshakeListener_;
};

}  // namespace tv::awg
