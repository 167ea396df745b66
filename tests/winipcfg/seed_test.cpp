// Seeding the simulated stack from a real network namespace: a namespace of
// the test's own with a veth pair, read by a child process of this test
// running inside it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <condition_variable>
#include <mutex>

#include "sim/net/netstack.h"
#include "sys/utf8.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {
namespace {

int sh(const std::string& cmd) {
  int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// A namespace with the veth pair a <-> b, removed (with the pair) when done.
class Namespace {
 public:
  Namespace() {
    std::string tag = std::to_string(::getpid());
    name = "tvseed" + tag;
    a = "tvsa" + tag;
    b = "tvsb" + tag;
    if (::geteuid() != 0) {
      error = "network namespaces need root";
      return;
    }
    if (sh("ip netns add " + name) != 0) {
      error = "cannot create a network namespace";
      name.clear();
      return;
    }
    std::string in = "ip -n " + name + " ";
    if (sh(in + "link add " + a + " type veth peer name " + b) != 0 || sh(in + "link set lo up") != 0 ||
        sh(in + "link set " + a + " mtu 1400 up") != 0 || sh(in + "link set " + b + " up") != 0 || sh(in + "addr add 10.77.0.1/24 dev " + a) != 0 ||
        sh(in + "-6 addr add fd77::1/64 dev " + a + " nodad") != 0 ||
        sh(in + "route add 10.88.0.0/16 via 10.77.0.2 metric 7") != 0)
      error = "cannot set up the veth pair";
  }
  ~Namespace() {
    if (!name.empty()) sh("ip netns del " + name);
  }
  // The kernel's index of a device in the namespace.
  int index(const std::string& dev) const {
    FILE* p = ::popen(("ip netns exec " + name + " cat /sys/class/net/" + dev + "/ifindex").c_str(), "r");
    if (!p) return 0;
    int i = 0;
    if (std::fscanf(p, "%d", &i) != 1) i = 0;
    ::pclose(p);
    return i;
  }
  std::string name, a, b, error;
};

// A child prints this when its checks have all run: a filter that selects
// no test exits 0 as well, so its exit code alone proves nothing.
constexpr const char* kChildDone = "seed child: every check ran";

void childDone() {
  std::printf("%s\n", kChildDone);
  std::fflush(stdout);
}

// Runs one child test of this executable inside the namespace, with `env`
// set, and checks that it ran to its end without a failure.
void runChild(const Namespace& ns, const std::string& env, const std::string& test) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  std::string cmd = env + " ip netns exec " + ns.name + " " + self + " --gtest_filter=Seed." + test +
                    " --gtest_brief=1 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr) << cmd;
  std::string output;
  char buf[4096];
  for (size_t got; (got = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, got);
  int r = ::pclose(p);
  EXPECT_EQ(WIFEXITED(r) ? WEXITSTATUS(r) : -1, 0) << "the child's checks failed:\n" << output;
  EXPECT_NE(output.find(kChildDone), std::string::npos) << "the child test did not run:\n" << output;
}

TEST(Seed, TheStackShowsTheNamespacesInterfacesWithTheirIndices) {
  Namespace ns;
  if (!ns.error.empty()) GTEST_SKIP() << ns.error;
  std::string expect = ns.a + "=" + std::to_string(ns.index(ns.a)) + "," + ns.b + "=" + std::to_string(ns.index(ns.b));
  runChild(ns, "TV_SEED_EXPECT=" + expect, "Child");
}

// Runs inside the namespace; TV_SEED_EXPECT names the veth ends and indices.
TEST(Seed, Child) {
  const char* expect = std::getenv("TV_SEED_EXPECT");
  if (!expect) GTEST_SKIP() << "runs as the child of the namespace test";
  std::string e = expect;
  auto field = [&](int i) {
    std::string part = e.substr(0, e.find(','));
    if (i == 1) part = e.substr(e.find(',') + 1);
    return std::pair{part.substr(0, part.find('=')), std::stoul(part.substr(part.find('=') + 1))};
  };
  auto [a, aIndex] = field(0);
  auto [b, bIndex] = field(1);

  sim::net::seedFromHost();
  auto list = GetAdaptersAddresses(AF_UNSPEC_, 0);
  ASSERT_TRUE(list);
  const IPAdapterAddresses* ea = nullptr;
  const IPAdapterAddresses* eb = nullptr;
  for (const auto* ad : *list) {
    std::string alias = utf8::fromUtf16(ad->FriendlyName);
    if (alias == a) ea = ad;
    if (alias == b) eb = ad;
  }
  ASSERT_TRUE(ea && eb);
  EXPECT_EQ(ea->IfIndex, aIndex);
  EXPECT_EQ(eb->IfIndex, bIndex);
  EXPECT_EQ(ea->MTU, 1400u);
  EXPECT_EQ(ea->OperStatus, IfOperStatusUp);
  EXPECT_EQ(eb->OperStatus, IfOperStatusUp);
  std::vector<std::string> addresses;
  for (auto* u = ea->FirstUnicastAddress; u; u = u->Next) {
    RawSockaddrInet sa{};
    std::memcpy(&sa, u->Address.lpSockaddr, static_cast<size_t>(u->Address.iSockaddrLength));
    addresses.push_back(sim::net::textOf(sa) + "/" + std::to_string(u->OnLinkPrefixLength));
  }
  EXPECT_NE(std::ranges::find(addresses, "10.77.0.1/24"), addresses.end());
  EXPECT_NE(std::ranges::find(addresses, "fd77::1/64"), addresses.end());

  auto routes = GetIPForwardTable2(AF_INET_);
  ASSERT_TRUE(routes);
  bool found = false;
  for (const auto& r : *routes)
    if (r.InterfaceLUID == ea->Luid && sim::net::textOf(r.DestinationPrefix.Prefix) == "10.88.0.0" &&
        r.DestinationPrefix.PrefixLength == 16 && sim::net::textOf(r.NextHop) == "10.77.0.2" && r.Metric == 7)
      found = true;
  EXPECT_TRUE(found) << "the kernel's route is in the stack's table";
  auto row = IPInterface(ea->Luid, AF_INET_);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->InterfaceIndex, aIndex);
  childDone();
}

TEST(Seed, TheStackFollowsTheNamespace) {
  Namespace ns;
  if (!ns.error.empty()) GTEST_SKIP() << ns.error;
  runChild(ns, "TV_FOLLOW_IN=" + ns.name + " TV_FOLLOW_DEV=" + ns.a, "FollowChild");
}

// Runs inside the namespace: changes the kernel's routes and links itself and
// waits for the stack's notifications of them.
TEST(Seed, FollowChild) {
  const char* dev = std::getenv("TV_FOLLOW_DEV");
  if (!dev) GTEST_SKIP() << "runs as the child of the namespace test";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<MibIPforwardRow2, uint32_t>> seen;
  auto following = sim::net::followHost();
  ASSERT_TRUE(following) << following.error().text();
  uint64_t id = sim::net::subscribe(
      sim::net::Kind::Route, AF_INET_,
      [&](const void* row, uint32_t type) {
        if (!row) return;
        std::lock_guard lock(mu);
        seen.emplace_back(*static_cast<const MibIPforwardRow2*>(row), type);
        cv.notify_all();
      },
      false);
  uint64_t ifId = sim::net::subscribe(
      sim::net::Kind::Interface, 0,
      [&](const void*, uint32_t) {
        std::lock_guard lock(mu);
        cv.notify_all();
      },
      false);
  auto luid = [](const std::string& alias) -> uint64_t {
    for (const auto& i : sim::net::interfaces())
      if (i.alias == alias) return i.luid;
    return 0;
  };
  uint64_t a = luid(dev);
  ASSERT_NE(a, 0u);
  // Waits (at most 10 s) for a notification of the default route on `a`.
  auto defaultRoute = [&](uint32_t type) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::ranges::any_of(seen, [&](const auto& e) {
        return e.first.InterfaceLUID == a && e.first.DestinationPrefix.PrefixLength == 0 && e.second == type &&
               sim::net::textOf(e.first.NextHop) == "10.77.0.2";
      });
    });
  };

  auto operStatus = [&](uint64_t l) {
    auto row = Interface(l);
    return row ? row->OperStatus : 0;
  };
  // Waits (at most 10 s) for `done`, looking again at every notification.
  auto waitUntil = [&](auto done) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), done);
  };

  ASSERT_EQ(sh("ip route add default via 10.77.0.2 metric 5"), 0);
  EXPECT_TRUE(defaultRoute(MibAddInstance)) << "a new default route is announced";
  // The kernel reports the veth's carrier a while after "link set up".
  EXPECT_TRUE(waitUntil([&] { return operStatus(a) == IfOperStatusUp; }));

  // The link going down takes its routes with it, as on Windows.
  ASSERT_EQ(sh(std::string("ip link set ") + dev + " down"), 0);
  EXPECT_TRUE(defaultRoute(MibDeleteInstance)) << "the route's removal is announced";
  EXPECT_TRUE(waitUntil([&] { return operStatus(a) != IfOperStatusUp; }));
  auto table = GetIPForwardTable2(AF_INET_);
  ASSERT_TRUE(table);
  EXPECT_FALSE(std::ranges::any_of(*table, [&](const auto& r) { return r.InterfaceLUID == a; }));

  // An interface that comes later joins with the kernel's index.
  ASSERT_EQ(sh("ip link add tvfollow0 type veth peer name tvfollow1"), 0);
  EXPECT_TRUE(waitUntil([&] { return luid("tvfollow0") != 0; }));
  auto added = sim::net::findInterface(luid("tvfollow0"));
  ASSERT_TRUE(added);
  EXPECT_EQ(added->index, if_nametoindex("tvfollow0"));
  sim::net::unsubscribe(id);
  sim::net::unsubscribe(ifId);
  childDone();
}

}  // namespace
}  // namespace tv::winipcfg
