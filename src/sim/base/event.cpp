#include "sim/base/event.h"

#include "sim/base/control.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "sim/base/host.h"
#include "sim/base/lasterror.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {

// One lock and one condition for every event: waits on several objects
// stay simple, and the simulation never has many waiters. Never destroyed:
// a thread that outlives its handles (a process's reaper, a thread made with
// CreateThread) may still signal while the program exits.
struct EventWaits {
  static std::mutex& mu() {
    static auto* m = new std::mutex;
    return *m;
  }
  static std::condition_variable& cv() {
    static auto* c = new std::condition_variable;
    return *c;
  }
  // Waits with a limit now in progress.
  static size_t& timed() {
    static size_t n = 0;
    return n;
  }
  static size_t& begun() {
    static size_t n = 0;
    return n;
  }
  // Index of the first signalled event (consuming an auto-reset one), or -1.
  static int takeSignaled(const std::vector<std::shared_ptr<Event>>& events) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (!events[i]->signaled_) continue;
      if (!events[i]->manualReset_) events[i]->signaled_ = false;
      return static_cast<int>(i);
    }
    return -1;
  }
};

namespace {

constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFF;

void* createEventW(void*, int32_t manualReset, int32_t initialState, const char16_t*) {
  return createEvent(manualReset != 0, initialState != 0);
}

int32_t setEvent(void* h) {
  auto e = lookupHandle<Event>(h);
  if (!e) return setLastError(ERROR_INVALID_HANDLE), 0;
  e->set();
  return 1;
}

int32_t resetEvent(void* h) {
  auto e = lookupHandle<Event>(h);
  if (!e) return setLastError(ERROR_INVALID_HANDLE), 0;
  e->reset();
  return 1;
}

uint32_t waitMany(uint32_t count, void* const* handles, uint32_t ms) {
  std::vector<std::shared_ptr<Event>> events;
  for (uint32_t i = 0; i < count; ++i) {
    auto e = lookupHandle<Event>(handles[i]);
    if (!e) return setLastError(ERROR_INVALID_HANDLE), kWaitFailed;
    events.push_back(std::move(e));
  }
  std::unique_lock lock(EventWaits::mu());
  const uint64_t deadline = waitClock() + ms;
  if (ms != sys::kInfinite) {
    ++EventWaits::timed();
    ++EventWaits::begun();
    EventWaits::cv().notify_all();  // a test may be waiting for it to begin
  }
  struct Leave {
    uint32_t ms;
    ~Leave() {
      if (ms != sys::kInfinite) --EventWaits::timed();
    }
  } leave{ms};
  for (;;) {
    if (int i = EventWaits::takeSignaled(events); i >= 0) return kWaitObject0 + static_cast<uint32_t>(i);
    if (ms == sys::kInfinite) {
      EventWaits::cv().wait(lock);
      continue;
    }
    uint64_t now = waitClock();
    if (now >= deadline) return kWaitTimeout;
    // Real time moves the tick too; an advanced tick wakes the wait early.
    EventWaits::cv().wait_for(lock, std::chrono::milliseconds(deadline - now));
  }
}

uint32_t waitForSingleObject(void* h, uint32_t ms) { return waitMany(1, &h, ms); }

uint32_t waitForMultipleObjects(uint32_t count, void* const* handles, int32_t waitAll, uint32_t ms) {
  // Waiting for all objects is not supported. A count of 0 is refused too, as an infinite wait on
  // nothing could never be satisfied.
  if (waitAll || count == 0 || count > 64) return setLastError(ERROR_INVALID_PARAMETER), kWaitFailed;
  return waitMany(count, handles, ms);
}

}  // namespace

void Event::set() {
  {
    std::lock_guard lock(EventWaits::mu());
    signaled_ = true;
  }
  // All waiters are woken because they share one condition: a single wake could go to a thread
  // waiting for another event.
  EventWaits::cv().notify_all();
}

void Event::reset() {
  std::lock_guard lock(EventWaits::mu());
  signaled_ = false;
}

void wakeTimedWaits() {
  // Taking the lock orders the wake after a waiter's look at the tick.
  { std::lock_guard lock(EventWaits::mu()); }
  EventWaits::cv().notify_all();
}

namespace control {

void awaitTimedWait() {
  std::unique_lock lock(EventWaits::mu());
  EventWaits::cv().wait(lock, [] { return EventWaits::timed() > 0; });
}

size_t timedWaitsBegun() {
  std::lock_guard lock(EventWaits::mu());
  return EventWaits::begun();
}

void awaitTimedWaitsBegun(size_t n) {
  std::unique_lock lock(EventWaits::mu());
  EventWaits::cv().wait(lock, [n] { return EventWaits::begun() >= n; });
}

}  // namespace control

void* createEvent(bool manualReset, bool signaled) {
  return addHandle(std::make_shared<Event>(manualReset, signaled));
}

void installEvents() {
  addProcs("kernel32.dll", {
                               entry<"CreateEventW", &createEventW>(),
                               entry<"SetEvent", &setEvent>(),
                               entry<"ResetEvent", &resetEvent>(),
                               entry<"WaitForSingleObject", &waitForSingleObject>(),
                               entry<"WaitForMultipleObjects",
                                &waitForMultipleObjects>(),
                           });
}

}  // namespace tv::sim
