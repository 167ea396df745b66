// An ordered ring of packet batches between one producer, the crypto
// workers and one consumer: the producer publishes batches in order, any
// worker processes any published batch, and the consumer takes them back in
// publication order, so packets keep their order end to end. Buffers are
// allocated once; a producer fills a batch of its own and swaps its buffers
// into the ring, so nothing is allocated or copied per packet.
#pragma once

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "awg/core.h"

namespace tv::awg {

// Room for a transport header, an IP packet up to 2048 bytes, padding and
// tag: the least a slot holds. A device whose adapter has a larger MTU gets
// larger slots (packetBufferFor).
constexpr size_t kPacketBuffer = kTransportHeader + 2048 + 16 + 16;
// The largest MTU a device carries: its transport messages (MTU + 32) must
// fit in one IPv6 UDP datagram.
constexpr size_t kMaxMtu = 65535 - 8 - 32 - 16;
inline size_t packetBufferFor(size_t mtu) { return std::max(kPacketBuffer, kTransportHeader + mtu + 16 + 16); }
constexpr size_t kBatchSize = 64;
constexpr size_t kRingBatches = 16;

struct PacketSlot {
  uint8_t* buf = nullptr;
  size_t len = 0;        // bytes in buf (packet at offset 16 outbound; message inbound)
  size_t result = 0;     // sealed size outbound; inner packet length inbound; 0 drops
  Endpoint peer;         // destination outbound, source inbound
  Outgoing out;
  Incoming in;
};

struct Batch {
  std::array<PacketSlot, kBatchSize> slots;
  size_t count = 0;
  bool done = false;
  // Left uninitialised: a slot is always written before it is read (the
  // seal zeroes its own padding), and a device's rings would otherwise
  // fault in megabytes of pages at creation that an idle tunnel never uses.
  std::unique_ptr<uint8_t[]> storage;
  explicit Batch(size_t slotSize) : storage(new uint8_t[kBatchSize * slotSize]) {
    for (size_t i = 0; i < kBatchSize; ++i) slots[i].buf = storage.get() + i * slotSize;
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Swaps every slot (buffer pointers included) with another batch.
  void swapWith(Batch& o) {
    std::swap(slots, o.slots);
    std::swap(count, o.count);
  }
  void reset() {
    for (size_t i = 0; i < count; ++i) {
      slots[i].out = {};
      slots[i].in = {};
    }
    count = 0;
  }
};

class Pipeline {
 public:
  Pipeline(std::mutex& mu, std::condition_variable& work, size_t slotSize) : mu_(mu), work_(work) {
    for (auto& b : ring_) b = std::make_unique<Batch>(slotSize);
  }

  // Producer: waits for room, then swaps `filled` into the ring. False once closing.
  bool publish(Batch& filled) {
    std::unique_lock lock(mu_);
    space_.wait(lock, [&] { return closing_ || tail_ - head_ < kRingBatches; });
    if (closing_) return false;
    Batch& b = *ring_[tail_ % kRingBatches];
    b.swapWith(filled);
    b.done = false;
    ++tail_;
    work_.notify_one();
    return true;
  }

  // Worker, with mu held: the next published batch nobody works on, or null.
  Batch* claimLocked() {
    if (claim_ == tail_) return nullptr;
    return ring_[claim_++ % kRingBatches].get();
  }
  void finishLocked(Batch& b) {
    b.done = true;
    ready_.notify_one();
  }

  // Consumer: the oldest batch once processed; null when closing and empty.
  Batch* next() {
    std::unique_lock lock(mu_);
    ready_.wait(lock, [&] {
      return (head_ != tail_ && ring_[head_ % kRingBatches]->done) || (closing_ && head_ == claim_ && head_ == tail_);
    });
    if (head_ == tail_) return nullptr;
    return ring_[head_ % kRingBatches].get();
  }
  void release(Batch& b) {
    std::lock_guard lock(mu_);
    b.reset();
    ++head_;
    space_.notify_one();
  }

  void close() {
    std::lock_guard lock(mu_);
    closing_ = true;
    space_.notify_all();
    ready_.notify_all();
    work_.notify_all();
  }

 private:
  std::mutex& mu_;
  std::condition_variable& work_;
  std::condition_variable space_, ready_;
  std::array<std::unique_ptr<Batch>, kRingBatches> ring_;
  uint64_t head_ = 0, claim_ = 0, tail_ = 0;
  bool closing_ = false;
};

}  // namespace tv::awg
