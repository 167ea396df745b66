// The system's answers the tunnel reads: adapter addresses and route tables as
// the simulated Windows returns them, for a machine the input builds (records
// of four bytes: adapters up or down, addresses of any prefix length, default
// routes of any metric, links going up and down). The tunnel's readers then
// pick the interface its socket is pinned to and clean up the addresses left
// on disconnected adapters; every table they were given goes back to the
// system.
#include <cstdio>

#include "fuzz/sim_root.h"
#include "sys/addr.h"
#include "sim/net/net_control.h"
#include "tunnel/route_monitor.h"
#include "tunnel/watcher.h"

using namespace tv;
namespace control = sim::net::control;

namespace tv::tunnel {
std::shared_ptr<Net> systemNet();
}

namespace {

struct Binding final : awg::InterfaceBinding {
  Status bindSocketToInterface4(uint32_t, bool) override { return {}; }
  Status bindSocketToInterface6(uint32_t, bool) override { return {}; }
};

std::string addressText(bool v6, uint8_t a, uint8_t b) {
  char buf[64];
  if (v6) std::snprintf(buf, sizeof buf, "fd%02x:%x::%x", a, b, a ^ b);
  else std::snprintf(buf, sizeof buf, "10.%d.%d.%d", a % 4, b, a);
  return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::simRoot();
  control::reset();
  std::vector<uint64_t> luids;
  std::vector<winipcfg::IPNet> networks;
  for (size_t i = 0; i + 4 <= size && i < 4 * 64; i += 4) {
    uint8_t op = data[i], a = data[i + 1], b = data[i + 2], c = data[i + 3];
    if (op % 4 == 0 || luids.empty()) {
      if (luids.size() < 8) luids.push_back(control::addPhysicalAdapter("Ethernet " + std::to_string(i), a & 1).luid);
      continue;
    }
    uint64_t luid = luids[a % luids.size()];
    bool v6 = op & 0x80;
    switch (op % 4) {
      case 1: {
        auto text = addressText(v6, b, c);
        uint8_t prefix = c % 140;
        if (control::addAddress(luid, text, prefix) == 0 && networks.size() < 4 && (op & 0x40)) {
          auto ip = addr::parseIP(text);
          if (ip) networks.push_back({*ip, addr::prefixMask(prefix, ip->size())});
        }
        break;
      }
      case 2: (void)control::addDefaultRoute(luid, addressText(v6, b, a), static_cast<uint32_t>(b) << 8 | c); break;
      case 3: (void)control::setUp(luid, b & 1); break;
    }
  }
  auto net = tunnel::systemNet();
  Binding binding;
  for (auto family : {winipcfg::AF_INET_, winipcfg::AF_INET6_}) {
    tunnel::SocketPin pin;
    (void)tunnel::bindSocketRoute(*net, family, binding, luids.empty() ? 0 : luids[0], pin, true);
    tunnel::cleanupAddressesOnDisconnectedInterfaces(*net, family, networks);
  }
  if (control::liveMibTables() != 0) __builtin_trap();
  return 0;
}
