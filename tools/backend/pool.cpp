/*
 * Hands out IPv4 addresses of one network as 32-bit numbers in host order, so ranges and gaps are
 * plain integer arithmetic. parse() fixes the device range; take() and reserve() add to one
 * ordered set, and release() removes from it. There is no locking here, so callers must not let
 * calls overlap.
 */
#include "backend/pool.h"

#include <charconv>

#include "sys/format.h"

namespace tv::backend {

std::optional<uint32_t> AddressPool::parseAddress(std::string_view text) {
  uint32_t out = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    unsigned v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    size_t len = static_cast<size_t>(end - text.data());
    // Leading zeros are refused because some parsers read "010" as octal 8.
    if (ec != std::errc() || len == 0 || len > 3 || v > 255 || (len > 1 && text.front() == '0')) return std::nullopt;
    text.remove_prefix(len);
    out = out << 8 | v;
  }
  if (!text.empty()) return std::nullopt;
  return out;
}

std::string AddressPool::format(uint32_t a) {
  return strf("%d.%d.%d.%d", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255);
}

Result<AddressPool> AddressPool::parse(std::string_view cidr) {
  auto slash = cidr.find('/');
  auto bad = [&] { return fail(strf("address pool %q is not an IPv4 network such as 10.8.0.0/16", cidr)); };
  if (slash == std::string_view::npos) return bad();
  auto base = parseAddress(cidr.substr(0, slash));
  std::string_view bitsText = cidr.substr(slash + 1);
  unsigned bits = 0;
  auto [end, ec] = std::from_chars(bitsText.data(), bitsText.data() + bitsText.size(), bits);
  if (!base || ec != std::errc() || end != bitsText.data() + bitsText.size() || bitsText.empty()) return bad();
  // Network, server, at least one device and broadcast: /30 at the smallest.
  if (bits < 8 || bits > 30) return fail(strf("address pool %q must have a prefix from /8 to /30", cidr));
  uint32_t mask = ~uint32_t(0) << (32 - bits);
  AddressPool pool;
  uint32_t network = *base & mask;
  pool.first_ = network + 2;
  pool.last_ = (network | ~mask) - 1;
  return pool;
}

std::optional<uint32_t> AddressPool::take() {
  // With .2, .3 and .5 in use and .2 first, the walk stops at .5 and returns .4.
  uint32_t candidate = first_;
  // used_ is ordered: walk it until the first gap.
  for (auto it = used_.lower_bound(first_); it != used_.end() && *it == candidate; ++it) {
    if (candidate == last_) return std::nullopt;
    ++candidate;
  }
  if (candidate > last_) return std::nullopt;
  used_.insert(candidate);
  return candidate;
}

Status AddressPool::reserve(uint32_t address) {
  if (address < first_ || address > last_)
    return fail(strf("address %s is outside the device addresses of the pool", format(address)));
  if (!used_.insert(address).second) return fail(strf("address %s is used twice", format(address)));
  return {};
}

void AddressPool::release(uint32_t address) { used_.erase(address); }

}  // namespace tv::backend
