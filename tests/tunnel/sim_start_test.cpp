// The tunnel on the simulated Windows: the real IP configuration package,
// kill switch and Wintun binding against the simulated stack, filtering
// engine and wintun.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sim/net/net_control.h"
#include "sim/wfp/wfp_control.h"
#include "sim/wintun/wintun_control.h"
#include "tunnel/log_capture.h"
#include "tunnel/machine.h"
#include "tunnel/tunnel.h"
#include "wintun/install.h"
#include "wintun/wintun.h"

namespace tv::tunnel {
namespace {

namespace netctl = sim::net::control;

void useSimulatedWintun() {
  auto bytes = wintun::embeddedLibrary();
  auto dir = std::filesystem::temp_directory_path() / "tv-tunnel-wintun";
  auto path = wintun::installLibrary(bytes, wintun::sha256Hex(bytes), dir.string());
  ASSERT_TRUE(path) << path.error().text();
  wintun::SetDLLPath(*path, wintun::sha256Hex(bytes));
}

bool called(const std::string& proc, LUID luid, const std::string& detailPart) {
  for (const auto& c : netctl::calls(proc))
    if (c.luid == luid && c.detail.find(detailPart) != std::string::npos) return true;
  return false;
}

TEST(TunnelOnSimulatedWindows, StartConfiguresTheAdapterAndStopRemovesEverything) {
  useSimulatedWintun();
  netctl::reset();
  sim::wfp::reset();
  auto eth = netctl::addPhysicalAdapter("Ethernet");
  ASSERT_EQ(netctl::addAddress(eth.luid, "192.168.1.10", 24), 0u);
  ASSERT_EQ(netctl::addDefaultRoute(eth.luid, "192.168.1.1", 0), 0u);

  testing::LogCapture log;
  auto binding = std::make_shared<testing::FakeBinding>();
  Platform p = systemPlatform();
  p.createBind = [binding] { return std::unique_ptr<awg::Bind>(std::make_unique<testing::RecordingBind>(binding, true)); };
  p.pause = [](std::chrono::milliseconds) {};
  auto t = Tunnel::New(p);

  Config c;
  c.PrivateKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  c.ServerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
  c.Address = "10.8.0.2/32";
  c.Endpoint = "127.0.0.1:9";
  c.DNS = {"10.8.0.1"};
  c.MTU = 1380;
  c.KillSwitch = true;
  auto st = t->Start(c);
  ASSERT_TRUE(st) << st.error().text();

  auto adapters = sim::wintun::adapters();
  ASSERT_EQ(adapters.size(), 1u);
  LUID tun = adapters[0];
  EXPECT_TRUE(called("CreateUnicastIpAddressEntry", tun, "10.8.0.2"));
  EXPECT_TRUE(called("CreateIpForwardEntry2", tun, "0.0.0.0/0"));
  EXPECT_TRUE(called("SetIpInterfaceEntry", tun, "metric=0 auto=0 mtu=1380"));
  EXPECT_EQ(sim::wfp::openSessions(), 1u);
  EXPECT_FALSE(sim::wfp::objects().filters.empty());
  // The families may be set up in either order (arrivals race with Configure).
  auto pins = binding->pins();
  EXPECT_NE(std::ranges::find(pins, testing::FakeBinding::Pin{winipcfg::AF_INET_, eth.index, false}), pins.end());
  EXPECT_NE(log.text().find("Wintun 0.14\n"), std::string::npos);

  t->Stop();
  EXPECT_TRUE(sim::wintun::adapters().empty());
  EXPECT_TRUE(called("DeleteIpForwardEntry2", tun, "0.0.0.0/0"));
  EXPECT_TRUE(called("DeleteUnicastIpAddressEntry", tun, "10.8.0.2"));
  for (const auto& a : sim::net::addresses(0)) EXPECT_NE(a.InterfaceLUID, tun);
  for (const auto& r : sim::net::routes(0)) EXPECT_NE(r.InterfaceLUID, tun);
  EXPECT_EQ(sim::wfp::openSessions(), 0u);
  EXPECT_TRUE(sim::wfp::objects().filters.empty());
  EXPECT_EQ(sim::net::subscriptions(), 0u);
}

}  // namespace
}  // namespace tv::tunnel
