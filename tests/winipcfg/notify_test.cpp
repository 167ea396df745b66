// The notification fan-out over the simulated stack's notification thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "sys/winerror.h"
#include "winipcfg/fixture.h"
#include "winipcfg/notify_state.h"

namespace tv::winipcfg::test {
namespace {

using Notify = NetTest;

// Collects what a callback saw; waits for a number of deliveries.
template <class Row>
class Seen {
 public:
  // Runs on delivery threads, hence the lock. The row is copied because it may be gone once the
  // callback returns; its address is kept only to be compared, not to be read through.
  void add(MibNotificationType type, const Row& row) {
    std::lock_guard lock(mu_);
    types_.push_back(type);
    rows_.push_back(row);
    addresses_.push_back(&row);
    cv_.notify_all();
  }
  void waitFor(size_t n) {
    std::unique_lock lock(mu_);
    // The count is tested under the lock, so deliveries that came before the wait are not missed,
    // and more than n is fine. There is no timeout: a delivery that does not come hangs the test.
    cv_.wait(lock, [&] { return types_.size() >= n; });
  }
  std::vector<MibNotificationType> types() {
    std::lock_guard lock(mu_);
    return types_;
  }
  std::vector<Row> rows() {
    std::lock_guard lock(mu_);
    return rows_;
  }
  std::vector<const Row*> addresses() {
    std::lock_guard lock(mu_);
    return addresses_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<MibNotificationType> types_;
  std::vector<Row> rows_;
  std::vector<const Row*> addresses_;
};

using RouteSeen = Seen<MibIPforwardRow2>;
using InterfaceSeen = Seen<MibIPInterfaceRow>;

// The system subscription belongs to the set of callbacks, not to a single one: the first
// registration creates it, and the removal of the last one cancels it.
TEST_F(Notify, OneSystemSubscriptionForAnyNumberOfCallbacks) {
  InterfaceSeen a, b;
  auto first = RegisterInterfaceChangeCallback([&](auto t, const auto& r) { a.add(t, r); });
  auto second = RegisterInterfaceChangeCallback([&](auto t, const auto& r) { b.add(t, r); });
  ASSERT_TRUE(first && second);
  EXPECT_EQ(control::calls("NotifyIpInterfaceChange").size(), 1u);
  EXPECT_EQ(sim::net::subscriptions(), 1u);

  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  // A new interface gives two notifications, and both callbacks must get both of them through the
  // one subscription.
  a.waitFor(2);
  b.waitFor(2);

  ASSERT_TRUE((*first)->Unregister());
  EXPECT_TRUE(control::calls("CancelMibChangeNotify2").empty());
  ASSERT_TRUE((*second)->Unregister());
  EXPECT_EQ(control::calls("CancelMibChangeNotify2").size(), 1u);
  EXPECT_EQ(sim::net::subscriptions(), 0u);

  // With the set empty again, a new registration has to subscribe afresh, which makes the second
  // call in the log.
  auto third = RegisterInterfaceChangeCallback([](auto, const auto&) {});
  ASSERT_TRUE(third);
  EXPECT_EQ(control::calls("NotifyIpInterfaceChange").size(), 2u);
  ASSERT_TRUE((*third)->Unregister());
  EXPECT_EQ(sim::net::subscriptions(), 0u);
}

TEST_F(Notify, AFailedSubscriptionLeavesNothingRegistered) {
  control::failCall("NotifyRouteChange2", ERROR_NOT_ENOUGH_MEMORY);
  auto r = RegisterRouteChangeCallback([](auto, const auto&) {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_NOT_ENOUGH_MEMORY);
  // The callback must not stay in the set after the failure. Otherwise the next registration would
  // not be the first one and would rely on a subscription that does not exist.
  EXPECT_EQ(detail::routeRegistrations(), 0u);
  auto again = RegisterRouteChangeCallback([](auto, const auto&) {});
  ASSERT_TRUE(again);
  EXPECT_EQ(control::calls("NotifyRouteChange2").size(), 2u);
  ASSERT_TRUE((*again)->Unregister());
}

TEST_F(Notify, AFailedCancellationKeepsTheSubscriptionForTheNextTry) {
  auto r = RegisterRouteChangeCallback([](auto, const auto&) {});
  ASSERT_TRUE(r);
  // The cancellation fails once. Unregister passes the error on, but the system is still
  // subscribed, so the handle has to be kept: the next registration reuses it and its Unregister
  // cancels it.
  control::failCall("CancelMibChangeNotify2", ERROR_INVALID_HANDLE);
  EXPECT_EQ((*r)->Unregister().error().systemCode(), ERROR_INVALID_HANDLE);
  auto next = RegisterRouteChangeCallback([](auto, const auto&) {});
  ASSERT_TRUE(next);
  EXPECT_EQ(control::calls("NotifyRouteChange2").size(), 1u) << "the live subscription is reused";
  ASSERT_TRUE((*next)->Unregister());
  EXPECT_EQ(sim::net::subscriptions(), 0u);
}

TEST_F(Notify, EveryCallbackSeesOneSharedCopyOfTheRow) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  RouteSeen seen[3];
  std::vector<std::shared_ptr<RouteChangeCallback>> regs;
  // The result is dereferenced unchecked, so this line relies on the registration succeeding. Each
  // lambda refers to its own element of the array, which outlives the registrations.
  for (auto& s : seen) regs.push_back(*RegisterRouteChangeCallback([&s](auto t, const auto& r) { s.add(t, r); }));
  ASSERT_TRUE(AddRoute(tun.luid, net("10.1.0.0", "255.255.0.0"), ip("0.0.0.0"), 5));
  // Deliveries run on threads of their own, so the add has to arrive everywhere before the flush;
  // otherwise the order of types checked below would not be certain.
  for (auto& s : seen) s.waitFor(1);
  ASSERT_TRUE(FlushRoutes(tun.luid, AF_INET_));  // the system's route changes afterwards
  for (auto& s : seen) s.waitFor(2);
  const MibIPforwardRow2* shared = seen[0].addresses()[0];
  for (auto& s : seen) {
    EXPECT_EQ(s.types(), (std::vector<MibNotificationType>{MibAddInstance, MibDeleteInstance}));
    // The same address in all three callbacks shows that one copy of the row was shared, not one
    // made for each callback.
    EXPECT_EQ(s.addresses()[0], shared);
    EXPECT_EQ(s.rows()[0].DestinationPrefix.PrefixLength, 16);
    EXPECT_EQ(s.rows()[0].Metric, 5u);
  }
  for (auto& r : regs) ASSERT_TRUE(r->Unregister());
}

TEST_F(Notify, UnregisterWaitsForARunningCallbackWhileOthersGoOn) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<int> slowCalls{0};
  auto slow = RegisterRouteChangeCallback([&](auto, const auto&) {
    // Only the first call blocks. A second, unwanted call would return and be counted, so the
    // check at the end fails instead of the test hanging.
    if (slowCalls.fetch_add(1) == 0) {
      entered.set_value();
      releaseFuture.wait();
    }
  });
  RouteSeen other;
  auto fast = RegisterRouteChangeCallback([&](auto t, const auto& r) { other.add(t, r); });
  ASSERT_TRUE(slow && fast);

  ASSERT_TRUE(AddRoute(tun.luid, net("10.1.0.0", "255.255.0.0"), ip("0.0.0.0"), 5));
  // Unregister has to start while the callback is running, or it would have nothing to wait for.
  entered.get_future().wait();
  std::atomic<bool> unregistered{false};
  // Unregister runs on a second thread because it blocks until the callback ends, and this thread
  // has to release that callback.
  std::thread unregistering([&] {
    EXPECT_TRUE((*slow)->Unregister());
    unregistered = true;
  });
  while (detail::routeRegistrations() != 1) std::this_thread::yield();  // removed, now waiting

  // The slow callback has left the set by now, so this change must go to the other one only.
  ASSERT_TRUE(AddRoute(tun.luid, net("10.2.0.0", "255.255.0.0"), ip("0.0.0.0"), 5));
  other.waitFor(2);  // delivered while the Unregister waits
  EXPECT_FALSE(unregistered) << "returned while its callback still ran";
  // Lets the callback return, after which the waiting Unregister can finish and the join comes
  // back.
  release.set_value();
  unregistering.join();
  EXPECT_TRUE(unregistered);
  EXPECT_EQ(slowCalls, 1) << "a notification reached a record being removed";
  ASSERT_TRUE((*fast)->Unregister());
}

// Registrations come and go on three threads while the stack's thread
// dispatches their route changes: every look at the set of registrations
// and every change of it holds the dispatch lock (the thread sanitizer's
// run of this test fails on a look or change without it).
TEST_F(Notify, RegistrationsAndDispatchesOverlap) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  constexpr int kThreads = 3, kRounds = 40;
  auto churn = [&](int t) {
    for (int i = 0; i < kRounds; ++i) {
      // The callback holds a reference to this object of the round, so it may go out of scope only
      // after Unregister has returned and no delivery can still be running.
      RouteSeen seen;
      auto r = RegisterRouteChangeCallback([&](auto type, const auto& row) { seen.add(type, row); });
      if (!r) {
        ADD_FAILURE() << r.error().text();
        continue;
      }
      std::string dest = "10." + std::to_string(t + 1) + "." + std::to_string(i) + ".0";
      if (auto added = AddRoute(tun.luid, net(dest, "255.255.255.0"), ip("0.0.0.0"), 5); added)
        seen.waitFor(1);  // its own change, if no other came first
      else
        ADD_FAILURE() << added.error().text();
      EXPECT_TRUE((*r)->Unregister());
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(churn, t);
  for (auto& t : threads) t.join();
  EXPECT_EQ(detail::routeRegistrations(), 0u);
  EXPECT_EQ(sim::net::subscriptions(), 0u);
}

// A system with no thread to give, as std::thread meets it: the maker throws.
// Each refusal is counted so the test can wait for the delivery to be tried.
std::atomic<int> refusedThreads{0};
void refuseThread(std::function<void()>) {
  // Counted and announced before the throw, since nothing after it would run.
  refusedThreads.fetch_add(1);
  refusedThreads.notify_all();
  throw std::system_error(EAGAIN, std::generic_category());
}

TEST_F(Notify, ADeliveryWithoutAThreadIsDroppedAndNeverWaitedFor) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  RouteSeen seen;
  auto r = RegisterRouteChangeCallback([&](auto t, const auto& row) { seen.add(t, row); });
  ASSERT_TRUE(r);
  // The counter is global, and the wait below returns once it differs from 0, so it has to start
  // at 0.
  refusedThreads = 0;
  detail::setThreadMaker(&refuseThread);
  ASSERT_TRUE(AddRoute(tun.luid, net("10.1.0.0", "255.255.0.0"), ip("0.0.0.0"), 5));
  // Makes sure the delivery was tried and refused before the normal maker comes back; otherwise
  // the add might still get a thread.
  refusedThreads.wait(0);
  detail::setThreadMaker(nullptr);

  ASSERT_TRUE(FlushRoutes(tun.luid, AF_INET_));
  // The deletion is the first delivery to arrive, as the lost add is not made up for later.
  // Unregister must not count it as still running either, or it would wait forever.
  seen.waitFor(1);
  ASSERT_TRUE((*r)->Unregister()) << "waited for a delivery that never ran";
  EXPECT_EQ(seen.types(), std::vector<MibNotificationType>{MibDeleteInstance});
  EXPECT_EQ(detail::routeRegistrations(), 0u);
}

TEST_F(Notify, InterfaceTypesAsTheSystemReportsThemAndNeverTheInitialOne) {
  InterfaceSeen seen;
  auto r = RegisterInterfaceChangeCallback([&](auto t, const auto& row) { seen.add(t, row); });
  ASSERT_TRUE(r);
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  // Each step waits for its own deliveries before the next change: two adds, one parameter change,
  // then two deletions, which makes 2, 3 and 5 in total.
  seen.waitFor(2);
  auto row = IPInterface(tun.luid, AF_INET_);
  ASSERT_TRUE(row);
  row->NLMTU = 1420;
  ASSERT_TRUE(row->Set());
  seen.waitFor(3);
  sim::net::removeInterface(tun.luid);
  seen.waitFor(5);
  ASSERT_TRUE((*r)->Unregister());
  auto types = seen.types();
  // The two deliveries of one step may arrive in either order, so the types are compared sorted: 0
  // is a parameter change, 1 an add, 2 a deletion. The initial notification would be a 3 and must
  // not appear.
  std::ranges::sort(types);
  EXPECT_EQ(types, (std::vector<MibNotificationType>{0, 1, 1, 2, 2}));
  for (const auto& got : seen.rows()) EXPECT_EQ(got.InterfaceLUID, tun.luid);
  // One subscription with the unspecified family covers both IPv4 and IPv6.
  EXPECT_EQ(control::calls("NotifyIpInterfaceChange")[0].detail, "family=0");
}

}  // namespace
}  // namespace tv::winipcfg::test
