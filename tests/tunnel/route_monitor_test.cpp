/*
 * Checks how a socket is pinned to the interface of the best default route and how a monitor keeps
 * that pin current. The first two tests call bindSocketRoute directly on a scripted route table,
 * with a SocketPin carrying the last choice from call to call. The Monitor tests use
 * monitorDefaultRoutes, which evaluates once at the start; after that, notifications from the fake
 * net start a wait on the manual timers, and its end brings a new read of the table and, if the
 * choice changed, a new pin. Time moves only when a test advances it, so delays are checked to the
 * millisecond.
 */
#include "tunnel/route_monitor.h"

#include <gtest/gtest.h>

#include "awg/memory_adapter.h"  // tests/awg
#include "tunnel/fake_net.h"
#include "tunnel/log_capture.h"

namespace tv::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::FakeBinding;
using testing::FakeInterface;
using testing::FakeNet;
using testing::ManualTimers;
using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;
using Pin = FakeBinding::Pin;

constexpr LUID kTun = 0x35000001000000, kEth = 0x6000001000000, kWifi = 0x47000001000000;

// The order of these in a case matters: it settles equal sums.
struct Route {
  LUID luid;
  uint32_t routeMetric;
};
struct Iface {
  LUID luid;
  uint32_t index;
  uint32_t metric;
  bool up = true;
};

// One route table and the single pin it must give on a fresh binding; when no route qualifies,
// that is index 0 with blackhole set.
struct PinCase {
  const char* name;
  std::vector<Iface> ifaces;
  std::vector<Route> routes;
  Pin want;
};

// The sum is interface metric plus route metric, and the tunnel's own route is skipped even at sum
// 0. In the tie both sums are 30 (5 + 25 and 0 + 30), and Wi-Fi wins because its route is listed
// first, though its interface is listed second. In the wrapping case 0xFFFFFFFF + 1 is 0 in 32
// bits and beats 5 + 25 = 30; a wider sum would choose the other adapter.
TEST(BindSocketRoute, ChoosesTheLowestMetricSumOnAnotherInterfaceThatIsUp) {
  const std::vector<PinCase> cases = {
      {"one physical adapter beside the tunnel",
       {{kTun, 9, 0}, {kEth, 4, 25}}, {{kTun, 0}, {kEth, 0}}, {AF_INET_, 4, false}},
      {"sums 35 and 30", {{kEth, 4, 25}, {kWifi, 7, 25}}, {{kEth, 10}, {kWifi, 5}}, {AF_INET_, 7, false}},
      {"equal sums: the first listed", {{kEth, 4, 30}, {kWifi, 7, 25}}, {{kWifi, 5}, {kEth, 0}}, {AF_INET_, 7, false}},
      {"only the tunnel's route", {{kTun, 9, 0}, {kEth, 4, 25}}, {{kTun, 0}}, {AF_INET_, 0, true}},
      {"only interfaces that are down", {{kTun, 9, 0}, {kEth, 4, 25, false}}, {{kTun, 0}, {kEth, 0}},
       {AF_INET_, 0, true}},
      {"the sum wraps as unsigned", {{kEth, 4, 1}, {kWifi, 7, 25}}, {{kEth, 0xFFFFFFFF}, {kWifi, 5}},
       {AF_INET_, 4, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNet net;
    for (auto& i : c.ifaces)
      net.addInterface({i.luid, i.index, i.up ? winipcfg::IfOperStatusUp : 2u, {AF_INET_, AF_INET6_}, i.metric});
    for (auto& r : c.routes) net.addDefaultRoute(r.luid, r.routeMetric);
    FakeBinding bind;
    SocketPin last;
    ASSERT_TRUE(bindSocketRoute(net, AF_INET_, bind, kTun, last, true));
    EXPECT_EQ(bind.pins(), std::vector<Pin>{c.want});
    // The remembered index must follow the pin, also to 0 for a blackhole, because the second call
    // below relies on it to see that nothing changed.
    EXPECT_EQ(last.index, c.want.index);
    // Nothing changed: no second pin.
    ASSERT_TRUE(bindSocketRoute(net, AF_INET_, bind, kTun, last, true));
    EXPECT_EQ(bind.pins().size(), 1u);
  }
}

TEST(BindSocketRoute, LogsThePinOncePerChangeAndReportsTableErrors) {
  testing::LogCapture log;
  FakeNet net;
  net.addInterface({kEth, 4, winipcfg::IfOperStatusUp, {AF_INET_, AF_INET6_}, 25});
  net.addDefaultRoute(kEth, 0, AF_INET6_);
  FakeBinding bind;
  SocketPin last;
  ASSERT_TRUE(bindSocketRoute(net, AF_INET6_, bind, kTun, last, true));
  ASSERT_TRUE(bindSocketRoute(net, AF_INET6_, bind, kTun, last, true));
  EXPECT_NE(log.text().find("v6 socket -> interface 4 (blackhole=false)\n"), std::string::npos) << log.text();
  // Searches from one past the first hit, so any second pin line would be found although the
  // function ran twice.
  EXPECT_EQ(log.text().find("v6 socket", log.text().find("v6 socket") + 1), std::string::npos);
  EXPECT_EQ(bind.pins(), (std::vector<Pin>{{AF_INET6_, 4, false}}));

  // Only the next read fails; the system's code 5 must reach the caller unchanged instead of being
  // taken for an empty table, which would blackhole the socket.
  net.failNext("GetIPForwardTable2", 5);
  auto st = bindSocketRoute(net, AF_INET6_, bind, kTun, last, true);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(5));
}

class Monitor : public ::testing::Test {
 protected:
  // Also called by hand in the last test to get a fresh net and fresh timers; bind_ and adapter_
  // are not renewed by it.
  void SetUp() override {
    net_ = std::make_shared<FakeNet>();
    timers_ = std::make_shared<ManualTimers>();
    net_->addInterface({kTun, 9, winipcfg::IfOperStatusUp, {AF_INET_, AF_INET6_}, 0});
    net_->addInterface({kEth, 4, winipcfg::IfOperStatusUp, {AF_INET_, AF_INET6_}, 25});
    net_->addDefaultRoute(kEth, 0);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a value; on failure the caller
  // gets an empty list. The caller keeps the registrations, since tests unregister through them.
  std::vector<RegistrationPtr> start() {
    auto regs = monitorDefaultRoutes(net_, timers_, AF_INET_, bind_, adapter_);
    EXPECT_TRUE(regs);
    return regs ? std::move(*regs) : std::vector<RegistrationPtr>{};
  }

  // Counts evaluations by their reads of the route table, so one that leaves the pin unchanged is
  // still seen.
  size_t evaluations() const { return net_->calls("GetIPForwardTable2"); }

  // The zeroed row has prefix length 0, which is what makes it a default route to the monitor.
  MibIPforwardRow2 defaultRoute(LUID luid = kEth) const {
    MibIPforwardRow2 r{};
    r.InterfaceLUID = luid;
    return r;
  }

  std::shared_ptr<FakeNet> net_;
  std::shared_ptr<ManualTimers> timers_;
  FakeBinding bind_;
  // Gives the monitor the LUID whose routes must not be chosen, or the tunnel's socket would be
  // sent into the tunnel itself.
  awg::MemoryAdapter adapter_{kTun};
};

// No timer is advanced here, so the read and the pin must have happened inside the call itself.
TEST_F(Monitor, FirstEvaluationOnTheCallersThreadBeforeAnyRegistration) {
  auto regs = start();
  ASSERT_EQ(regs.size(), 2u);
  EXPECT_EQ(evaluations(), 1u);
  EXPECT_EQ(bind_.pins(), (std::vector<Pin>{{AF_INET_, 4, false}}));
  EXPECT_EQ(net_->liveRegistrations(), 2u);

  net_->failNext("GetIPForwardTable2", 87);
  auto failed = monitorDefaultRoutes(net_, timers_, AF_INET_, bind_, adapter_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(net_->liveRegistrations(), 2u);  // nothing registered for the failed one

  net_->failNext("RegisterInterfaceChangeCallback", 8);
  failed = monitorDefaultRoutes(net_, timers_, AF_INET_, bind_, adapter_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(8));
  EXPECT_EQ(net_->liveRegistrations(), 2u);  // its route registration was taken back
}

// Notifications come at 0, 100, ... 900 ms, each within 150 ms of the one before, so each restarts
// the wait. The loop ends at 1000 ms; the evaluation is due at 900 + 150 = 1050 ms, hence nothing
// at 1049 and one more read at 1050.
TEST_F(Monitor, TenNotificationsGiveOneEvaluation150msAfterTheLast) {
  auto regs = start();
  for (int i = 0; i < 10; ++i) {
    net_->notifyRoute(kParameterNotification, defaultRoute());
    timers_->advance(100ms);
  }
  EXPECT_EQ(evaluations(), 1u);  // the last came 100 ms ago
  timers_->advance(49ms);
  EXPECT_EQ(evaluations(), 1u);
  timers_->advance(1ms);
  EXPECT_EQ(evaluations(), 2u);
  timers_->advance(10s);
  EXPECT_EQ(evaluations(), 2u);
}

// Notifications come every 100 ms from 0 to 2900, so waiting for 150 quiet milliseconds alone
// would put off the evaluation until the end. The one at 2000 ms is not yet past the two-second
// limit, so the first evaluation shows at 2100. Those that follow form a new burst, too short to
// reach the limit, and it ends at 2900 + 150 = 3050 ms.
TEST_F(Monitor, AnEndlessStreamIsEvaluatedAfterTwoSecondsAndThenAgain) {
  auto regs = start();
  auto t0 = timers_->now();
  std::vector<std::chrono::milliseconds> at;
  size_t seen = evaluations();
  auto note = [&] {
    if (evaluations() != seen) {
      seen = evaluations();
      at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(timers_->now() - t0));
    }
  };
  for (int i = 0; i < 30; ++i) {
    net_->notifyRoute(kParameterNotification, defaultRoute());
    note();
    // No advance after the last notification, so the loop below starts at 2900 ms.
    if (i < 29) {
      for (int s = 0; s < 10; ++s) {
        timers_->advance(10ms);
        note();
      }
    }
  }
  for (int s = 0; s < 100; ++s) {
    timers_->advance(10ms);
    note();
  }
  EXPECT_EQ(at, (std::vector<std::chrono::milliseconds>{2100ms, 3050ms}));
}

TEST_F(Monitor, WhatStartsAnEvaluation) {
  auto regs = start();
  MibIPforwardRow2 hostRoute = defaultRoute();
  // A prefix length other than 0 makes this no default route, so its change is ignored.
  hostRoute.DestinationPrefix.PrefixLength = 24;
  net_->notifyRoute(kParameterNotification, hostRoute);
  net_->notifyInterface(kAddInstance, kEth, AF_INET_);
  net_->notifyInterface(2, kEth, AF_INET_);  // deletion
  timers_->advance(1s);
  EXPECT_EQ(evaluations(), 1u);

  net_->notifyInterface(kParameterNotification, kTun, AF_INET_);  // the tunnel's own counts too
  timers_->advance(150ms);
  EXPECT_EQ(evaluations(), 2u);
}

// Wi-Fi wins with 10 against 25. Once both adapters are down, a notification for Wi-Fi alone is
// enough, because an evaluation looks at the whole table and not just at what was reported.
TEST_F(Monitor, FollowsTheDefaultRouteToAnotherAdapterAndBlackholesWhenNoneIsLeft) {
  auto regs = start();
  net_->addInterface({kWifi, 7, winipcfg::IfOperStatusUp, {AF_INET_}, 10});
  net_->addDefaultRoute(kWifi, 0);
  net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
  timers_->advance(150ms);
  net_->setOperStatus(kWifi, 2);
  net_->setOperStatus(kEth, 2);
  net_->notifyInterface(kParameterNotification, kWifi, AF_INET_);
  timers_->advance(150ms);
  EXPECT_EQ(bind_.pins(), (std::vector<Pin>{{AF_INET_, 4, false}, {AF_INET_, 7, false}, {AF_INET_, 0, true}}));
}

// Unregisters before the 150 ms are over, so the wait is still running; the count stays at the one
// evaluation from the start.
TEST_F(Monitor, APendingEvaluationNeverRunsAfterUnregister) {
  auto regs = start();
  net_->addInterface({kWifi, 7, winipcfg::IfOperStatusUp, {AF_INET_}, 10});
  net_->addDefaultRoute(kWifi, 0);
  net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
  for (auto& r : regs) r->Unregister();
  timers_->advance(1s);
  net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
  timers_->advance(1s);
  EXPECT_EQ(evaluations(), 1u);
  EXPECT_EQ(net_->liveRegistrations(), 0u);
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Four attempts: Ethernet at the start, two refused for Wi-Fi, one that succeeds. pins() holds
// just the successful ones. A refused pin must not be remembered as done, or the unchanged best
// route would look settled and the socket would stay on Ethernet.
TEST_F(Monitor, APinTheBindRefusedIsTriedAgainAtTheNextEvaluationAndLoggedOnce) {
  testing::LogCapture log;
  auto regs = start();
  net_->addInterface({kWifi, 7, winipcfg::IfOperStatusUp, {AF_INET_}, 10});
  net_->addDefaultRoute(kWifi, 0);
  bind_.failNext(10055);
  bind_.failNext(10055);
  for (int i = 0; i < 3; ++i) {  // the best route stays Wi-Fi throughout
    net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
    timers_->advance(150ms);
  }
  EXPECT_EQ(bind_.attempts(), 4u);
  EXPECT_EQ(bind_.pins(), (std::vector<Pin>{{AF_INET_, 4, false}, {AF_INET_, 7, false}}));
  const std::string text = log.text();
  EXPECT_EQ(count(text, "v4 socket -> interface 7 (blackhole=false)\n"), 1u) << text;
  // Both refusals carry the same error, yet it is logged once; the success afterwards has its own
  // line.
  EXPECT_EQ(count(text, "v4 socket pin failed, tried again at the next change: " + Error::system(10055).text()),
            1u)
      << text;
  EXPECT_EQ(count(text, "v4 socket -> interface 7 holds now\n"), 1u) << text;

  // Once it holds, nothing is pinned again.
  net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
  timers_->advance(150ms);
  EXPECT_EQ(bind_.attempts(), 4u);
}

// A route table that cannot be read after the first evaluation leaves the
// pin as it was and says so; the next change looks again.
TEST_F(Monitor, ARouteTableThatCannotBeReadLaterIsLoggedAndLookedAtAgain) {
  testing::LogCapture log;
  auto regs = start();
  net_->addInterface({kWifi, 7, winipcfg::IfOperStatusUp, {AF_INET_}, 10});
  net_->addDefaultRoute(kWifi, 0);
  net_->failNext("GetIPForwardTable2", 1168);  // ERROR_NOT_FOUND
  net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
  timers_->advance(150ms);
  // Wi-Fi is already the better route, but an unreadable table must neither move the pin nor
  // blackhole it.
  EXPECT_EQ(bind_.pins(), (std::vector<Pin>{{AF_INET_, 4, false}}));
  EXPECT_EQ(count(log.text(), "v4 default route not read, looked at again at the next change: " +
                                  Error::system(1168).text()),
            1u)
      << log.text();
  net_->notifyRoute(kAddInstance, defaultRoute(kWifi));
  timers_->advance(150ms);
  EXPECT_EQ(bind_.pins(), (std::vector<Pin>{{AF_INET_, 4, false}, {AF_INET_, 7, false}}));
}

TEST_F(Monitor, FirstEvaluationWithOnlyTheTunnelsOwnDefaultRouteBlackholes) {
  // Replaces the net from SetUp, whose default route over Ethernet would give a usable way out.
  // This has to come before start(), which hands the net to the monitor.
  net_ = std::make_shared<FakeNet>();
  net_->addInterface({kTun, 9, winipcfg::IfOperStatusUp, {AF_INET_, AF_INET6_}, 0});
  net_->addInterface({kEth, 4, winipcfg::IfOperStatusUp, {AF_INET_, AF_INET6_}, 25});
  net_->addDefaultRoute(kTun, 0);  // offline: the tunnel's route is the only one
  auto regs = start();
  EXPECT_EQ(bind_.pins(), (std::vector<Pin>{{AF_INET_, 0, true}}));
}

// The first burst is evaluated at 150 ms and is then over. If its start were still remembered, the
// notification at 3000 ms would count as past the two-second limit and be evaluated without the
// wait.
TEST_F(Monitor, AfterAQuietPeriodTheNextNotificationStartsANewBurst) {
  auto regs = start();
  net_->notifyRoute(kParameterNotification, defaultRoute());
  timers_->advance(3s);
  EXPECT_EQ(evaluations(), 2u);
  net_->notifyRoute(kParameterNotification, defaultRoute());
  EXPECT_EQ(evaluations(), 2u);  // not at once: three seconds since the last burst began are no burst
  timers_->advance(149ms);
  EXPECT_EQ(evaluations(), 2u);
  timers_->advance(1ms);
  EXPECT_EQ(evaluations(), 3u);
}

// The two registrations share one monitor, so ending either must silence both. The other stays
// registered, which is why one is still live, and both kinds of notification are sent so that the
// remaining one is reached whichever it is.
TEST_F(Monitor, UnregisteringEitherRegistrationEndsTheEvaluations) {
  for (size_t which : {0u, 1u}) {
    SCOPED_TRACE(which);
    SetUp();
    auto regs = start();
    net_->notifyRoute(kAddInstance, defaultRoute());
    regs[which]->Unregister();
    timers_->advance(1s);  // the evaluation pending from before is dropped
    net_->notifyRoute(kAddInstance, defaultRoute());
    net_->notifyInterface(kParameterNotification, kEth, AF_INET_);
    timers_->advance(1s);
    EXPECT_EQ(evaluations(), 1u);
    EXPECT_EQ(net_->liveRegistrations(), 1u);
  }
}

}  // namespace
}  // namespace tv::tunnel
