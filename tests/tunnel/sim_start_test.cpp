// The tunnel on the simulated Windows: the real IP configuration package,
// kill switch and Wintun binding against the simulated stack, filtering
// engine and wintun.dll.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "firewall/ids.h"
#include "sim/net/net_control.h"
#include "sim/wfp/wfp_control.h"
#include "sim/wintun/wintun_control.h"
#include "tunnel/log_capture.h"
#include "tunnel/machine.h"
#include "tunnel/testbed/sample_config.h"
#include "tunnel/testbed/sim_machine.h"
#include "tunnel/tunnel.h"

namespace tv::tunnel {
namespace {

namespace netctl = sim::net::control;

bool called(const std::string& proc, LUID luid, const std::string& detailPart) {
  for (const auto& c : netctl::calls(proc))
    if (c.luid == luid && c.detail.find(detailPart) != std::string::npos) return true;
  return false;
}

// The integer values the installed filter of that name matches `field` with.
std::vector<uint64_t> conditionValues(const std::string& filterName, const Guid& field) {
  std::vector<uint64_t> out;
  for (const auto& f : sim::wfp::objects().filters)
    if (f.name == filterName)
      for (const auto& c : f.conditions)
        if (c.field == field) out.push_back(c.value.integer);
  return out;
}

// A tunnel over the simulated machine and wintun.dll, on the system's own
// platform but for a bind that records its pins and pauses that do not wait.
class TunnelOnSimulatedWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    auto wintun = testbed::useSimulatedWintun((std::filesystem::temp_directory_path() / "tv-tunnel-wintun").string());
    ASSERT_TRUE(wintun) << wintun.error().text();
    auto machine = testbed::simulatedMachine();
    ASSERT_TRUE(machine) << machine.error().text();
    eth = *machine;
    Platform p = systemPlatform();
    p.createBind = [b = binding] {
      return std::unique_ptr<awg::Bind>(std::make_unique<testing::RecordingBind>(b, true));
    };
    p.pause = [](std::chrono::milliseconds) {};
    t = Tunnel::New(p);
  }

  sim::net::Interface eth;
  std::shared_ptr<testing::FakeBinding> binding = std::make_shared<testing::FakeBinding>();
  std::shared_ptr<Tunnel> t;
};

TEST_F(TunnelOnSimulatedWindows, StartConfiguresTheAdapterAndStopRemovesEverything) {
  testing::LogCapture log;
  auto st = t->Start(testbed::sampleConfig(true));
  ASSERT_TRUE(st) << st.error().text();

  auto adapters = sim::wintun::adapters();
  ASSERT_EQ(adapters.size(), 1u);
  LUID tun = adapters[0];
  EXPECT_TRUE(called("CreateUnicastIpAddressEntry", tun, "10.8.0.2"));
  EXPECT_TRUE(called("CreateIpForwardEntry2", tun, "0.0.0.0/0"));
  EXPECT_TRUE(called("SetIpInterfaceEntry", tun, "metric=0 auto=0 mtu=1380"));
  EXPECT_EQ(sim::wfp::openSessions(), 1u);
  EXPECT_FALSE(sim::wfp::objects().filters.empty());
  // The tunnel's permits name this adapter, and DNS may reach the tunnel's server.
  for (const char* name : {"Permit outbound IPv4 traffic on TUN", "Permit inbound IPv4 traffic on TUN",
                           "Permit outbound IPv6 traffic on TUN", "Permit inbound IPv6 traffic on TUN"})
    EXPECT_EQ(conditionValues(name, firewall::FWPM_CONDITION_IP_LOCAL_INTERFACE), std::vector<uint64_t>{tun}) << name;
  EXPECT_EQ(conditionValues("Allow DNS outbound (IPv4)", firewall::FWPM_CONDITION_IP_REMOTE_ADDRESS),
            std::vector<uint64_t>{0x0A080001});  // 10.8.0.1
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

TEST_F(TunnelOnSimulatedWindows, WithoutTheKillSwitchNoFilteringSessionIsOpened) {
  auto st = t->Start(testbed::sampleConfig(false));
  ASSERT_TRUE(st) << st.error().text();
  ASSERT_EQ(sim::wintun::adapters().size(), 1u);
  EXPECT_EQ(sim::wfp::callCount("FwpmEngineOpen0"), 0u);
  EXPECT_EQ(sim::wfp::openSessions(), 0u);
  EXPECT_TRUE(sim::wfp::objects().filters.empty());
  t->Stop();
}

}  // namespace
}  // namespace tv::tunnel
