// The device address pool: one /32 per device out of one IPv4 network. The
// network's first host address belongs to the servers; the network and
// broadcast addresses are never handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tv::backend {

class AddressPool {
 public:
  // "10.8.0.0/16"; the prefix must leave room for at least one device.
  static Result<AddressPool> parse(std::string_view cidr);

  // The lowest free address, or none when the pool is full.
  std::optional<uint32_t> take();
  // Marks a given address as used; fails outside the pool or when taken.
  Status reserve(uint32_t address);
  void release(uint32_t address);

  size_t used() const { return used_.size(); }
  // The server's address in the pool, e.g. 10.8.0.1.
  uint32_t gateway() const { return first_ - 1; }

  static std::string format(uint32_t address);
  static std::optional<uint32_t> parseAddress(std::string_view text);

 private:
  uint32_t first_ = 0;  // first address for devices
  uint32_t last_ = 0;   // last address for devices
  std::set<uint32_t> used_;
};

}  // namespace tv::backend
