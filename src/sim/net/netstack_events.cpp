/*
 * Delivers notifications in order on one worker thread. Posting copies the row into a queue entry
 * for each matching subscriber; the worker takes entries off and calls the functions with the
 * mutex released. The first subscription starts the worker and removing the last one ends it.
 */
#include "sim/net/netstack_events.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tv::sim::net {
namespace {

struct Subscriber {
  Kind kind;
  uint16_t family;
  Delivery fn;
};

struct Item {
  // An id and not a pointer, so the worker can skip an entry whose subscriber is gone.
  uint64_t subscriber;
  std::vector<uint8_t> row;  // empty for the initial notification
  uint32_t type;
};

struct Notifier {
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint64_t, Subscriber> subscribers;
  std::deque<Item> queue;
  uint64_t nextId = 1;
  // Zero means none, which is why ids start at 1.
  uint64_t delivering = 0;  // the subscriber whose function runs now
  std::thread worker;
  std::thread::id workerId;
  uint64_t generation = 0;  // a worker of an older generation ends
};

// Never destroyed: a worker may still run while the process ends.
Notifier& notifier() {
  static auto* n = new Notifier;
  return *n;
}

void run(Notifier& n, uint64_t generation) {
  std::unique_lock lock(n.mu);
  for (;;) {
    n.cv.wait(lock, [&] { return n.generation != generation || !n.queue.empty(); });
    if (n.generation != generation) return;
    Item item = std::move(n.queue.front());
    n.queue.pop_front();
    auto it = n.subscribers.find(item.subscriber);
    if (it == n.subscribers.end()) continue;
    // Copied so that the function survives if it unsubscribes itself while running.
    Delivery fn = it->second.fn;
    n.delivering = item.subscriber;
    lock.unlock();
    fn(item.row.empty() ? nullptr : item.row.data(), item.type);
    lock.lock();
    n.delivering = 0;
    // Wakes an unsubscribe waiting for this delivery to end.
    n.cv.notify_all();
  }
}

void startWorkerLocked(Notifier& n) {
  if (n.worker.joinable()) return;
  // A fresh number keeps an earlier, detached worker from resuming: if it ran as 1 and unsubscribe
  // raised the count to 2, the new worker gets 3.
  uint64_t gen = ++n.generation;
  n.worker = std::thread(run, std::ref(n), gen);
  n.workerId = n.worker.get_id();
}

}  // namespace

namespace events {

void post(Kind kind, uint16_t family, const void* row, size_t size, uint32_t type) {
  Notifier& n = notifier();
  std::lock_guard lock(n.mu);
  bool queued = false;
  for (const auto& [id, s] : n.subscribers) {
    if (s.kind != kind || (s.family && s.family != family)) continue;
    auto* bytes = static_cast<const uint8_t*>(row);
    // The size must not be zero, since an empty row is delivered as null.
    n.queue.push_back(Item{id, std::vector<uint8_t>(bytes, bytes + size), type});
    queued = true;
  }
  if (queued) n.cv.notify_all();
}

}  // namespace events

uint64_t subscribe(Kind kind, uint16_t family, Delivery fn, bool initial) {
  Notifier& n = notifier();
  std::lock_guard lock(n.mu);
  uint64_t id = n.nextId++;
  n.subscribers.emplace(id, Subscriber{kind, family, std::move(fn)});
  // Queued under the same lock as the registration, so no posted change can precede it.
  if (initial) n.queue.push_back(Item{id, {}, winipcfg::MibInitialNotification});
  startWorkerLocked(n);
  n.cv.notify_all();
  return id;
}

bool unsubscribe(uint64_t id) {
  Notifier& n = notifier();
  std::thread ended;
  {
    std::unique_lock lock(n.mu);
    if (!n.subscribers.erase(id)) return false;
    std::erase_if(n.queue, [id](const Item& i) { return i.subscriber == id; });
    bool onWorker = std::this_thread::get_id() == n.workerId;
    // On the worker itself this wait would never end, as the delivery is its own caller.
    if (!onWorker) n.cv.wait(lock, [&] { return n.delivering != id; });
    if (n.subscribers.empty()) {
      ++n.generation;
      n.cv.notify_all();
      ended = std::move(n.worker);
      n.workerId = {};
      if (onWorker) ended.detach();
    }
  }
  // Joined outside the lock, which the worker needs in order to see the new generation and return.
  if (ended.joinable()) ended.join();
  return true;
}

size_t subscriptions() {
  std::lock_guard lock(notifier().mu);
  return notifier().subscribers.size();
}

}  // namespace tv::sim::net
