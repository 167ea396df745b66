/*
 * Starts and stops a tunnel on a fake machine and checks what it left in the fakes. Each test
 * builds a Machine, passes its platform to Tunnel::New, then calls Start with the sample
 * configuration; faults are armed on the fakes before the step meant to hit them. Results are read
 * back from the fakes' records of adapters, registrations, addresses, routes, DNS, firewall calls
 * and pins. A start that fails and a stop that succeeds must end in the same empty state, so both
 * are checked by one helper.
 */
#include <gtest/gtest.h>

#include "tunnel/log_capture.h"
#include "tunnel/machine.h"
#include "tunnel/testbed/sample_config.h"
#include "tunnel/tunnel.h"

namespace tv::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::kTunLuid;
using testing::Machine;
using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;

Config good(bool killSwitch = false) { return testbed::sampleConfig(killSwitch); }

// Nothing the start made is left: adapter, registrations, configuration, rules.
void expectNothingLeft(Machine& m, Tunnel& t) {
  EXPECT_EQ(*m.liveAdapters, 0);
  EXPECT_EQ(m.net->liveRegistrations(), 0u);
  for (AddressFamily f : {AF_INET_, AF_INET6_}) {
    EXPECT_TRUE(m.net->addresses(kTunLuid, f).empty());
    EXPECT_TRUE(m.net->routes(kTunLuid, f).empty());
    EXPECT_TRUE(m.net->dns(kTunLuid, f).empty());
  }
  EXPECT_FALSE(m.firewall->open());
  // Stats on a stopped tunnel has to fail; its error text is the sign that the tunnel itself, and
  // not just the fakes, is back to idle.
  EXPECT_EQ(t.Stats().error().text(), "not running");
}

TEST(TunnelStart, StartsConfiguresAndStopsEverything) {
  // Capture begins before Start, because the expected lines are logged while it runs.
  testing::LogCapture log;
  Machine m;
  auto t = Tunnel::New(m.platform());
  ASSERT_TRUE(t->Start(good(true)));
  EXPECT_EQ(*m.liveAdapters, 1);
  EXPECT_TRUE(m.firewall->open());
  using Enabled = testing::FakeFirewall::Enabled;
  EXPECT_EQ(m.firewall->enables(), (std::vector<Enabled>{{kTunLuid, false, {{10, 8, 0, 1}}}}));
  EXPECT_EQ(m.net->addresses(kTunLuid, AF_INET_), (std::vector<IPNet>{{{10, 8, 0, 2}, {255, 255, 255, 255}}}));
  EXPECT_EQ(m.net->routes(kTunLuid, AF_INET_).size(), 1u);
  EXPECT_EQ(m.net->dns(kTunLuid, AF_INET_), (std::vector<std::vector<uint8_t>>{{10, 8, 0, 1}}));
  EXPECT_EQ(m.binding->pins(), (std::vector<testing::FakeBinding::Pin>{{AF_INET_, 4, false}}));
  auto stats = t->Stats();
  ASSERT_TRUE(stats) << stats.error().text();
  EXPECT_EQ(stats->rx, 0);
  for (const char* line : {"Wintun 0.14\n", "Kill-switch yoqilmoqda\n", "Tunnel ishga tushdi\n"})
    EXPECT_NE(log.text().find(line), std::string::npos) << line;

  // A second Start is refused without touching the running tunnel: the adapter count stays 1 and
  // Stats still answers.
  auto again = t->Start(good());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "tunnel allaqachon ishlayapti");
  EXPECT_EQ(*m.liveAdapters, 1);
  EXPECT_TRUE(t->Stats());

  t->Stop();
  expectNothingLeft(m, *t);
  // Stopping an already stopped tunnel must do no harm.
  t->Stop();
}

TEST(TunnelStart, AdapterAttemptsDependOnUptime) {
  struct Case {
    uint64_t uptimeMs;
    int attempts;
  };
  // The limit is four minutes of uptime, inclusive: 240000 ms still gets five attempts, 240001 ms
  // gets one.
  for (const Case c : {Case{600'000, 1}, Case{60'000, 5}, Case{240'000, 5}, Case{240'001, 1}}) {
    SCOPED_TRACE(c.uptimeMs);
    Machine m;
    m.adapterError = 1450;
    m.uptimeMs = c.uptimeMs;
    auto t = Tunnel::New(m.platform());
    auto r = t->Start(good());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Wintun adapterini yaratib bo'lmadi: " + Error::system(1450).text());
    // The system code must survive the added message text, so callers can still test for 1450.
    EXPECT_TRUE(r.error().is(1450));
    EXPECT_EQ(m.attempts, c.attempts);
    // Pauses fall between attempts, not after the last: five attempts give four pauses of 1 s, one
    // attempt gives none.
    EXPECT_EQ(m.pauses, std::vector<std::chrono::milliseconds>(c.attempts - 1, 1s));
    // The failure queue exists even though the start failed.
    EXPECT_NE(t->Failed(), nullptr);
    expectNothingLeft(m, *t);
  }
}

// Each case breaks a different step, and the error's prefix shows which one stopped the start. The
// device case does it with a Jmin of 90 above a Jmax of 10.
TEST(TunnelStart, EveryLaterFailureTearsDownWhatWasMade) {
  struct Case {
    const char* name;
    std::function<void(Machine&, Config&)> arrange;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"watcher", [](Machine& m, Config&) { m.net->failNext("RegisterInterfaceChangeCallback", 8); },
       "tarmoq kuzatuvchisi: " + Error::system(8).text()},
      {"kill switch", [](Machine& m, Config& c) { c.KillSwitch = true; m.firewall->failNext(5); },
       "firewall: " + Error::system(5).text()},
      {"device configuration", [](Machine&, Config& c) { c.Obfuscation = Obfuscation{.Jc = 3, .Jmin = 90, .Jmax = 10}; },
       "sozlama: "},
      {"bind without interface binding", [](Machine& m, Config&) { m.bindHasBinding = false; },
       "bind does not support interface binding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    Config conf = good();
    c.arrange(m, conf);
    auto t = Tunnel::New(m.platform());
    auto r = t->Start(conf);
    ASSERT_FALSE(r);
    // Only the beginning is compared, since the device configuration case fixes no more than its
    // prefix.
    EXPECT_TRUE(r.error().text().starts_with(c.want)) << r.error().text();
    expectNothingLeft(m, *t);
  }
}

TEST(TunnelStart, LaterWatcherFailuresArriveOnTheFailureQueue) {
  Machine m;
  auto t = Tunnel::New(m.platform());
  ASSERT_TRUE(t->Start(good()));
  auto failed = t->Failed();
  auto wake = std::make_shared<Wakeup>();
  // Subscribed before the failure is provoked, so that the wait below has something to wake it.
  failed->subscribe(wake);
  m.net->failNext("SetIPInterface", 50);
  m.net->notifyInterface(kAddInstance, kTunLuid, AF_INET_);
  wake->wait();
  auto e = failed->tryPop();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text(), "tarmoq sozlamasi: " + Error::system(50).text());
  // A notification already under way reaches the watcher's handler while
  // the stop clears the adapter: it must neither set the adapter up again
  // nor report.
  auto handlers = m.net->interfaceHandlers();
  // The position matters: handlers[0] is delivered below and has to be the watcher's.
  ASSERT_EQ(handlers.size(), 2u);  // the watcher's own first, then its IPv4 route monitor's
  // Armed again as a trap: if the late handler tried to set up the adapter, this error would land
  // in the queue and the size check below would fail.
  m.net->failNext("SetIPInterface", 50);
  // The hook runs inside Stop, just before its flush, and uses the local handlers by reference, so
  // they must outlive the stop.
  m.net->beforeNext("FlushRoutes",
                    [&] { testing::FakeNet::deliver(handlers[0], kAddInstance, kTunLuid, AF_INET_); });
  t->Stop();
  EXPECT_EQ(m.net->calls("FlushRoutes"), 2u);  // the handler ran within the stop
  // Nothing reaches the queue after the stop.
  m.net->notifyInterface(kAddInstance, kTunLuid, AF_INET_);
  EXPECT_EQ(failed->size(), 0u);
  expectNothingLeft(m, *t);
}

TEST(TunnelStart, WithoutTheKillSwitchTheFirewallIsNeverEnabled) {
  Machine m;
  auto t = Tunnel::New(m.platform());
  ASSERT_TRUE(t->Start(good(false)));
  EXPECT_TRUE(m.firewall->enables().empty());
  EXPECT_FALSE(m.firewall->open());
  t->Stop();
}

TEST(TunnelStart, ADefaultRouteMoveAfterStartRepinsTheSocket) {
  Machine m;
  auto t = Tunnel::New(m.platform());
  ASSERT_TRUE(t->Start(good()));
  constexpr LUID kWifi = 0x47000001000000;
  m.net->addInterface({kWifi, 7, winipcfg::IfOperStatusUp, {AF_INET_}, 5});
  // The table is changed before the notification goes out, so the monitor finds the new route when
  // it looks.
  m.net->addDefaultRoute(kWifi, 0);
  MibIPforwardRow2 row{};
  row.InterfaceLUID = kWifi;
  m.net->notifyRoute(kAddInstance, row);
  // Time on the fake timers moves only by hand; without this step the repinning would not be due
  // yet.
  m.timers->advance(150ms);
  // Only the newest pin is compared, as the start has already made one of its own.
  EXPECT_EQ(m.binding->pins().back(), (testing::FakeBinding::Pin{AF_INET_, 7, false}));
  t->Stop();
}

}  // namespace
}  // namespace tv::tunnel
