// The default-route monitor on the simulated Windows: the real IP
// configuration package, its notifications and the system's timers, with a
// binding that can refuse a pin.
#include <gtest/gtest.h>

#include "awg/memory_adapter.h"  // tests/awg
#include "sim/net/net_control.h"
#include "tunnel/fake_net.h"
#include "tunnel/route_monitor.h"
#include "tunnel/tunnel.h"

namespace tv::tunnel {
namespace {

namespace netctl = sim::net::control;
using Pin = testing::FakeBinding::Pin;
using winipcfg::AF_INET_;

constexpr LUID kTun = 0x35000001000000;

sim::net::Interface adapterWithGateway(const std::string& alias, const std::string& address,
                                       const std::string& gateway, uint32_t metric) {
  auto a = netctl::addPhysicalAdapter(alias);
  EXPECT_EQ(netctl::addAddress(a.luid, address, 24), 0u);
  EXPECT_EQ(netctl::addDefaultRoute(a.luid, gateway, metric), 0u);
  return a;
}

TEST(RouteMonitorOnSimulatedWindows, APinTheBindRefusedIsMadeAtTheNextChange) {
  netctl::reset();
  auto eth = adapterWithGateway("Ethernet", "192.168.1.10", "192.168.1.1", 50);
  Platform p = systemPlatform();
  testing::FakeBinding binding;
  awg::MemoryAdapter tun{kTun};
  auto regs = monitorDefaultRoutes(p.net, p.timers, AF_INET_, binding, tun);
  ASSERT_TRUE(regs) << regs.error().text();
  ASSERT_EQ(binding.pins(), (std::vector<Pin>{{AF_INET_, eth.index, false}}));

  // The default route moves to Wi-Fi, and the bind refuses that pin.
  binding.failNext(10049);
  auto wifi = adapterWithGateway("Wi-Fi", "10.1.1.10", "10.1.1.1", 0);
  ASSERT_TRUE(binding.waitForAttempts(2));
  EXPECT_EQ(binding.pins().size(), 1u);

  // A later change that leaves Wi-Fi the best route pins it.
  adapterWithGateway("Backup", "172.16.0.10", "172.16.0.1", 500);
  ASSERT_TRUE(binding.waitForAttempts(3));
  EXPECT_EQ(binding.pins(), (std::vector<Pin>{{AF_INET_, eth.index, false}, {AF_INET_, wifi.index, false}}));
  for (auto& r : *regs) r->Unregister();
}

}  // namespace
}  // namespace tv::tunnel
