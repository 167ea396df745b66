#include "sim/base/host.h"

#include "sim/base/event.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "sim/base/control.h"
#include "sim/base/process_query.h"

namespace tv::sim {
namespace {

std::mutex mu;
std::optional<std::string> hostOverride;
std::atomic<int> elevatedOverride{-1};
// 0: the search Windows starts a process with.
std::atomic<uint32_t> dllDirectories{0};
std::atomic<int64_t> tickOffset{0};
// The part of tickOffset the machine was awake for (advanceTick, not suspend).
std::atomic<int64_t> awakeOffset{0};
std::atomic<int64_t> wallOffsetMs{0};

}  // namespace

std::string hostName() {
  {
    std::lock_guard lock(mu);
    if (hostOverride) return *hostOverride;
  }
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

bool elevated() {
  int o = elevatedOverride.load();
  if (o >= 0) return o == 1;
  return geteuid() == 0;
}

uint64_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + tickOffset.load();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

uint64_t waitClock() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);  // without the time the machine slept
  int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 + awakeOffset.load();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

sys::FileTime systemTime() {
  constexpr int64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME units
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t t = kUnixEpoch + static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + wallOffsetMs.load() * 10000;
  auto u = static_cast<uint64_t>(t);
  return {static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)};
}

void resetHostDefaults() {
  {
    std::lock_guard lock(mu);
    hostOverride.reset();
  }
  elevatedOverride.store(-1);
  publishElevation(std::nullopt);
  tickOffset.store(0);
  awakeOffset.store(0);
  wallOffsetMs.store(0);
}

void setDllDirectories(uint32_t flags) { dllDirectories.store(flags); }

namespace control {

uint32_t defaultDllDirectories() { return dllDirectories.load(); }

void setHostName(std::optional<std::string> name) {
  std::lock_guard lock(mu);
  hostOverride = std::move(name);
}

// Other processes see it too (OpenProcess, then the token's elevation).
void setElevated(std::optional<bool> e) {
  elevatedOverride.store(e ? (*e ? 1 : 0) : -1);
  publishElevation(e);
}

// The clock only goes forward.
void advanceTick(int64_t ms) {
  if (ms <= 0) return;
  tickOffset.fetch_add(ms);
  awakeOffset.fetch_add(ms);
  wakeTimedWaits();
}

void suspend(int64_t ms) {
  if (ms <= 0) return;
  // The wall clock first: a reader between the two steps sees a sleep that
  // has not yet reached the tick count, never a handshake from the future.
  wallOffsetMs.fetch_add(ms);
  tickOffset.fetch_add(ms);
}

}  // namespace control
}  // namespace tv::sim
