/*
 * Runs the interface watcher against an in-memory network, socket binding and adapter, so that
 * what it writes can be read back. The tests put interfaces in place, call Configure, deliver
 * notifications by hand and compare addresses, routes, DNS, call counts and reported errors. A
 * family is set up once both its interface and the configuration are there, whichever comes first.
 * Destroy takes the settings and registrations away again, and nothing may be set up after it.
 */
#include "tunnel/watcher.h"

#include <gtest/gtest.h>

#include "awg/memory_adapter.h"  // tests/awg
#include "tunnel/fake_net.h"
#include "tunnel/testbed/sample_config.h"

namespace tv::tunnel {
namespace {

using namespace std::chrono_literals;
using testing::FakeBinding;
using testing::FakeNet;
using testing::ManualTimers;
using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;

// kTun is the tunnel's own interface, kEth the physical one with the default routes, kOld a third
// that already holds the tunnel's address.
constexpr LUID kTun = 0x35000001000000, kEth = 0x6000001000000, kOld = 0x35000002000000;

// The sample tunnel with a /24, a public endpoint and DNS of both families.
parsed conf() {
  Config c = testbed::sampleConfig(false);
  c.Address = "10.8.0.2/24";
  c.Endpoint = "198.51.100.1:51820";
  c.DNS = {"1.1.1.1, 2606:4700::1111"};
  auto p = parse(c);
  EXPECT_TRUE(p);
  return *p;
}

// The physical interface and its default routes exist before the watcher is made; the tunnel's is
// left out, so that each test chooses its families and the moment they appear.
class Watcher : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = std::make_shared<FakeNet>();
    timers_ = std::make_shared<ManualTimers>();
    net_->addInterface({kEth, 4, winipcfg::IfOperStatusUp, {AF_INET_, AF_INET6_}, 25});
    net_->addDefaultRoute(kEth, 0);
    net_->addDefaultRoute(kEth, 0, AF_INET6_);
    auto w = InterfaceWatcher::watchInterface(net_, timers_);
    ASSERT_TRUE(w);
    w_ = *w;
  }
  void TearDown() override {
    // Some tests have called Destroy already without letting go of the watcher, so it has to bear
    // a second call.
    if (w_) w_->Destroy();
  }

  // The adapter's interface appears with the given families.
  void addAdapter(std::set<AddressFamily> families) {
    net_->addInterface({kTun, 9, winipcfg::IfOperStatusUp, families, 5});
  }
  // Setting up a family registers for route changes once, so this counts the setups so far,
  // replacements included.
  size_t setups() const { return net_->calls("RegisterRouteChangeCallback"); }
  // Takes the errors out of the queue: a second call returns only what was reported since the
  // first.
  std::vector<std::string> reported() {
    std::vector<std::string> out;
    while (auto e = w_->errors()->tryPop()) out.push_back(e->text());
    return out;
  }

  std::shared_ptr<FakeNet> net_;
  std::shared_ptr<ManualTimers> timers_;
  FakeBinding bind_;
  awg::MemoryAdapter adapter_{kTun};
  std::shared_ptr<InterfaceWatcher> w_;
};

TEST_F(Watcher, ConfiguresEachFamilyAsTheTableSays) {
  addAdapter({AF_INET_, AF_INET6_});
  w_->Configure(bind_, conf(), adapter_);
  EXPECT_EQ(net_->addresses(kTun, AF_INET_), (std::vector<IPNet>{{{10, 8, 0, 2}, {255, 255, 255, 0}}}));
  EXPECT_TRUE(net_->addresses(kTun, AF_INET6_).empty());
  // The default route: destination and mask all zero, no next hop, metric 0.
  EXPECT_EQ(net_->routes(kTun, AF_INET_), (std::vector<RouteSpec>{{{{0, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, 0}, 0}}));
  EXPECT_TRUE(net_->routes(kTun, AF_INET6_).empty());
  for (AddressFamily f : {AF_INET_, AF_INET6_}) {
    auto row = net_->ipRow(kTun, f);
    // Both rows are written although conf() has no IPv6 address; router discovery and duplicate
    // address detection are turned off for IPv6 alone.
    EXPECT_EQ(row.NLMTU, 1380u);
    EXPECT_EQ(row.UseAutomaticMetric, 0);
    EXPECT_EQ(row.Metric, 0u);
    EXPECT_EQ(row.RouterDiscoveryBehavior, f == AF_INET6_ ? 0 : 2);
    EXPECT_EQ(row.DadTransmits, f == AF_INET6_ ? 0u : 1u);
  }
  EXPECT_EQ(adapter_.mtu(), 1380u);
  EXPECT_EQ(net_->dns(kTun, AF_INET_), (std::vector<std::vector<uint8_t>>{{1, 1, 1, 1}}));
  ASSERT_EQ(net_->dns(kTun, AF_INET6_).size(), 1u);
  // Both sockets pinned to the physical adapter.
  EXPECT_EQ(bind_.pins(), (std::vector<FakeBinding::Pin>{{AF_INET_, 4, false}, {AF_INET6_, 4, false}}));
  EXPECT_TRUE(reported().empty());

  w_->Destroy();
  for (AddressFamily f : {AF_INET_, AF_INET6_}) {
    EXPECT_TRUE(net_->addresses(kTun, f).empty());
    EXPECT_TRUE(net_->routes(kTun, f).empty());
    EXPECT_TRUE(net_->dns(kTun, f).empty());
  }
  EXPECT_EQ(net_->liveRegistrations(), 0u);
  w_.reset();
}

TEST_F(Watcher, StoredArrivalsBeforeConfigureSetUpTheAdaptersFamilyOnce) {
  addAdapter({AF_INET_});
  // One setup must come of these four: kEth is another interface, the second kTun arrival repeats
  // the first, and a parameter change is no arrival.
  net_->notifyInterface(kAddInstance, kEth, AF_INET_);
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  net_->notifyInterface(kParameterNotification, kTun, AF_INET6_);
  EXPECT_EQ(setups(), 0u);
  w_->Configure(bind_, conf(), adapter_);
  EXPECT_EQ(setups(), 1u);
  EXPECT_EQ(net_->calls("SetIPAddressesForFamily"), 1u);
}

TEST_F(Watcher, IPv6ArrivingAfterConfigureIsSetUpThen) {
  addAdapter({AF_INET_});
  w_->Configure(bind_, conf(), adapter_);
  EXPECT_EQ(setups(), 1u);
  net_->notifyInterface(kAddInstance, kEth, AF_INET6_);  // another interface: ignored now
  EXPECT_EQ(setups(), 1u);
  addAdapter({AF_INET_, AF_INET6_});
  net_->notifyInterface(kAddInstance, kTun, AF_INET6_);
  EXPECT_EQ(setups(), 2u);
  EXPECT_EQ(net_->ipRow(kTun, AF_INET6_).NLMTU, 1380u);
  // A second arrival replaces that family's monitor; the old one is gone.
  net_->notifyInterface(kAddInstance, kTun, AF_INET6_);
  // The watcher's own registration plus two for each family's monitor, one for routes and one for
  // interfaces: 5. A replaced IPv6 monitor left behind would make it 7.
  EXPECT_EQ(net_->liveRegistrations(), 1u + 2u + 2u);
}

TEST_F(Watcher, AddressHeldElsewhereIsFreedOnlyFromAnAdapterThatIsDown) {
  struct Case {
    const char* name;
    uint32_t oldStatus;
    uint8_t oldBits;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"down, same prefix: deleted, second attempt succeeds", 2, 24, {}},
      {"down, other prefix: kept", 2, 16, {"tarmoq sozlamasi: " + Error::system(5010).text()}},
      {"up: kept", winipcfg::IfOperStatusUp, 24, {"tarmoq sozlamasi: " + Error::system(5010).text()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand so that each case starts with a fresh network, call counts and watcher.
    SetUp();
    net_->addInterface({kOld, 12, c.oldStatus, {AF_INET_}, 5});
    net_->addAddress(kOld, {{10, 8, 0, 2}, addr::prefixMask(c.oldBits, 4)});
    addAdapter({AF_INET_});
    w_->Configure(bind_, conf(), adapter_);
    EXPECT_EQ(reported(), c.want);
    // Two calls in every case: the first attempt and one more, whether or not the address was
    // freed in between.
    EXPECT_EQ(net_->calls("SetIPAddressesForFamily"), 2u);
    EXPECT_EQ(net_->addresses(kOld, AF_INET_).empty(), c.want.empty());
    TearDown();
  }
}

TEST_F(Watcher, OtherAddressErrorsAreNotRetriedAndFamiliesFailApart) {
  addAdapter({AF_INET_, AF_INET6_});
  // This failure stays pending through Configure, because IPv4 stops at its monitor before it sets
  // an address. The arrival further down uses it up.
  net_->failNext("SetIPAddressesForFamily", 87);
  net_->failNext("RegisterRouteChangeCallback", 8);  // the IPv6 monitor cannot start... 
  w_->Configure(bind_, conf(), adapter_);
  // IPv4's monitor took the planned registration failure first.
  auto got = reported();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "marshrut kuzatuvi: " + Error::system(8).text());
  EXPECT_EQ(net_->calls("SetIPAddressesForFamily"), 0u);
  EXPECT_EQ(net_->ipRow(kTun, AF_INET6_).NLMTU, 1380u);  // IPv6 went on

  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  got = reported();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "tarmoq sozlamasi: " + Error::system(87).text());
  // A single call: 87 is not the error for an address held elsewhere, so no second attempt
  // follows.
  EXPECT_EQ(net_->calls("SetIPAddressesForFamily"), 1u);
}

TEST_F(Watcher, ReportsWaitTwoAtMostAndNoneAfterDestroy) {
  addAdapter({AF_INET_});
  // One failure for each setup: Configure and the two arrivals. The queue has room for two, so the
  // third report is dropped.
  for (int i = 0; i < 3; ++i) net_->failNext("SetIPInterface", 50);
  w_->Configure(bind_, conf(), adapter_);
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  EXPECT_EQ(w_->errors()->size(), 2u);
  reported();
  // Would be reported if a setup still ran after Destroy; the queue was emptied just before, so
  // any entry would be new.
  net_->failNext("SetIPInterface", 50);
  auto handlers = net_->interfaceHandlers();
  ASSERT_EQ(handlers.size(), 2u);  // the watcher's own first, then its IPv4 route monitor's
  w_->Destroy();
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  FakeNet::deliver(handlers[0], kAddInstance, kTun, AF_INET_);  // one already under way
  EXPECT_EQ(w_->errors()->size(), 0u);
}

TEST_F(Watcher, DestroyBeforeConfigureUnregistersAndFlushesNothing) {
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  w_->Destroy();
  EXPECT_EQ(net_->liveRegistrations(), 0u);
  // Without Configure the watcher has set nothing on the adapter, so there is nothing to take
  // back; the stored arrival alone must not cause a flush.
  EXPECT_EQ(net_->calls("FlushRoutes") + net_->calls("FlushIPAddresses") + net_->calls("SetDNS"), 0u);
  w_.reset();
}

TEST_F(Watcher, LateArrivalAfterDestroyDoesNothing) {
  addAdapter({AF_INET_});
  w_->Configure(bind_, conf(), adapter_);
  auto handlers = net_->interfaceHandlers();
  ASSERT_EQ(handlers.size(), 2u);  // the watcher's own first, then its IPv4 route monitor's
  w_->Destroy();
  size_t before = setups();
  net_->notifyInterface(kAddInstance, kTun, AF_INET_);
  // A late notification reaching the handler directly is ignored too.
  FakeNet::deliver(handlers[0], kAddInstance, kTun, AF_INET_);
  EXPECT_EQ(setups(), before);
  // What Destroy flushed must not be put back by the late arrival.
  EXPECT_TRUE(net_->addresses(kTun, AF_INET_).empty());
  EXPECT_EQ(net_->liveRegistrations(), 0u);
  w_.reset();
}

TEST_F(Watcher, AnAdapterWithOnlyIPv4GivesTheDeviceItsMtu) {
  addAdapter({AF_INET_});
  w_->Configure(bind_, conf(), adapter_);
  // With both families present either could have given the device its MTU; here it can only come
  // from the IPv4 setup.
  EXPECT_EQ(adapter_.mtu(), 1380u);
  EXPECT_EQ(net_->ipRow(kTun, AF_INET_).NLMTU, 1380u);
}

}  // namespace
}  // namespace tv::tunnel
