/*
 * Keeps two packet queues under one mutex: inject fills the queue that read drains, and write
 * fills the queue that take drains. Readers on both sides share one condition variable, so each
 * change wakes them all and their predicates decide who goes on.
 */
#include <cstring>

#include "memory_adapter.h"

namespace tv::awg {

Result<size_t> MemoryAdapter::read(std::span<uint8_t> buf, bool wait) {
  std::unique_lock lock(mu_);
  if (wait) cv_.wait(lock, [&] { return closed_ || !toDevice_.empty(); });
  // Closing wins over queued packets: what was injected but not yet read stays undelivered.
  if (closed_) return fail("adapter closed");
  if (toDevice_.empty()) return size_t(0);
  auto p = std::move(toDevice_.front());
  toDevice_.pop_front();
  if (p.size() > buf.size()) return fail("packet larger than the buffer");
  if (!p.empty()) std::memcpy(buf.data(), p.data(), p.size());
  return p.size();
}

Status MemoryAdapter::write(std::span<const uint8_t> packet) {
  std::lock_guard lock(mu_);
  if (closed_) return fail("adapter closed");
  fromDevice_.emplace_back(packet.begin(), packet.end());
  cv_.notify_all();
  return {};
}

size_t MemoryAdapter::mtu() const {
  std::lock_guard lock(mu_);
  // Zero stands for no forced value, so forceMtu(0) brings the default back.
  return mtu_ ? mtu_ : kDefaultMtu;
}

void MemoryAdapter::forceMtu(size_t mtu) {
  std::lock_guard lock(mu_);
  mtu_ = mtu;
}

uint64_t MemoryAdapter::luid() const {
  std::lock_guard lock(mu_);
  return closed_ ? 0 : luid_;
}

Status MemoryAdapter::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
  return {};
}

void MemoryAdapter::inject(std::vector<uint8_t> packet) {
  std::lock_guard lock(mu_);
  toDevice_.push_back(std::move(packet));
  cv_.notify_all();
}

std::optional<std::vector<uint8_t>> MemoryAdapter::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // close does not end this wait, and packets written before it can still be taken.
  if (!cv_.wait_for(lock, timeout, [&] { return !fromDevice_.empty(); })) return std::nullopt;
  auto p = std::move(fromDevice_.front());
  fromDevice_.pop_front();
  return p;
}

}  // namespace tv::awg
