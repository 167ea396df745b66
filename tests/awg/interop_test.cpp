// Our device on a Linux TUN device in one network namespace against
// wireguard-go in another (plain values), and against itself with
// obfuscation on: ping and a TCP transfer both ways. Needs root.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "netns.h"

namespace tv::awg::test {
namespace {

const char* kServer = AWG_SERVER_PATH;

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    ns = std::make_unique<NetnsPair>();
    if (!ns->error().empty()) GTEST_SKIP() << "skipped: " << ns->error();
  }

  // Our device in `where` with tunnel address `addr`, talking to `peer`.
  void startOurs(const std::string& where, const KeyPair& self, const KeyPair& peer, int port,
                 const std::string& peerEndpoint, const std::string& addr, const std::string& peerAddr,
                 const std::string& obf = "") {
    std::string conf = "private_key=" + self.privHex + "\nlisten_port=" + std::to_string(port) + "\n" + obf +
                       "public_key=" + peer.pubHex + "\nendpoint=" + peerEndpoint +
                       "\nallowed_ip=" + peerAddr + "/32\n";
    ASSERT_GT(ns->spawn(where, {kServer, "-i", "awg0", "-c", "-"}, conf), 0);
    ASSERT_TRUE(ns->waitFor("ip -n " + where + " link show awg0", 10)) << "awg-server did not create its TUN";
    ASSERT_EQ(sh("ip -n " + where + " addr add " + addr + "/24 dev awg0"), 0);
    ASSERT_EQ(sh("ip -n " + where + " link set awg0 mtu 1420 up"), 0);
  }

  void startWireguardGo(const std::string& where, const KeyPair& self, const KeyPair& peer, int port,
                        const std::string& peerEndpoint, const std::string& addr, const std::string& peerAddr) {
    // Its control socket lives in /var/run/wireguard, shared by all
    // namespaces: the interface name must be unique on the machine.
    const std::string wg = "wgtv" + std::to_string(::getpid() % 100000);
    ASSERT_GT(ns->spawn(where, {"env", "WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1", "wireguard-go", "-f", wg}),
              0);
    ASSERT_TRUE(ns->waitFor("ip netns exec " + where + " wg show " + wg, 10)) << "wireguard-go did not start";
    std::string key = "/tmp/" + where + ".key";
    {
      // Created private: the key never sits in a readable file.
      int fd = ::open(key.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      std::string line = self.priv + "\n";
      ASSERT_EQ(::write(fd, line.data(), line.size()), ssize_t(line.size()));
      ::close(fd);
    }
    int rc = sh("ip netns exec " + where + " wg set " + wg + " private-key " + key + " listen-port " +
                std::to_string(port) + " peer " + peer.pub + " endpoint " + peerEndpoint + " allowed-ips " +
                peerAddr + "/32");
    sh("rm -f " + key);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(sh("ip -n " + where + " addr add " + addr + "/24 dev " + wg), 0);
    ASSERT_EQ(sh("ip -n " + where + " link set " + wg + " mtu 1420 up"), 0);
  }

  void expectTraffic(const std::string& tunA, const std::string& tunB) {
    EXPECT_EQ(sh("ip netns exec " + ns->a + " ping -c 1 -w 15 " + tunB), 0)
        << "ping a -> b\n"
        << shOut("ip netns exec " + ns->b + " wg show all 2>&1; ip -n " + ns->a + " addr; ip -n " + ns->b + " addr");
    EXPECT_EQ(sh("ip netns exec " + ns->b + " ping -c 1 -w 5 " + tunA), 0) << "ping b -> a";
    // A TCP transfer each way: iperf3 server in b, client in a, then reversed.
    // The client can end before the one-off server has closed its listening
    // socket; the second server starts only once the first is gone, or it
    // finds the port taken (and the wait below could see the old listener).
    pid_t first = ns->spawn(ns->b, {"iperf3", "-s", "-1", "-B", tunB});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(ns->waitFor("ip netns exec " + ns->b + " ss -ltn | grep -q ':5201'", 10));
    EXPECT_EQ(sh("ip netns exec " + ns->a + " timeout 30 iperf3 -c " + tunB + " -n 8M"), 0) << "TCP a -> b";
    ASSERT_TRUE(ns->waitExit(first, 10)) << "the one-off iperf3 server did not end after its test";
    ASSERT_GT(ns->spawn(ns->b, {"iperf3", "-s", "-1", "-B", tunB}), 0);
    ASSERT_TRUE(ns->waitFor("ip netns exec " + ns->b + " ss -ltn | grep -q ':5201'", 10));
    EXPECT_EQ(sh("ip netns exec " + ns->a + " timeout 30 iperf3 -c " + tunB + " -n 8M -R"), 0) << "TCP b -> a";
  }

  std::unique_ptr<NetnsPair> ns;
};

TEST_F(Interop, OursWithWireguardGo) {
  if (sh("command -v wireguard-go && command -v wg && command -v iperf3") != 0)
    GTEST_SKIP() << "skipped: wireguard-go, wg or iperf3 is not installed";
  auto ka = makeKeys(), kb = makeKeys();
  startOurs(ns->a, ka, kb, 51820, ns->addrB + ":51821", "10.213.0.1", "10.213.0.2");
  startWireguardGo(ns->b, kb, ka, 51821, ns->addrA + ":51820", "10.213.0.2", "10.213.0.1");
  expectTraffic("10.213.0.1", "10.213.0.2");
}

TEST_F(Interop, OursWithOursObfuscated) {
  if (sh("command -v iperf3") != 0) GTEST_SKIP() << "skipped: iperf3 is not installed";
  auto ka = makeKeys(), kb = makeKeys();
  std::string obf = "jc=4\njmin=40\njmax=70\ns1=31\ns2=17\nh1=1020304\nh2=2030405\nh3=3040506\nh4=4050607\n";
  startOurs(ns->a, ka, kb, 51820, ns->addrB + ":51821", "10.213.0.1", "10.213.0.2", obf);
  startOurs(ns->b, kb, ka, 51821, ns->addrA + ":51820", "10.213.0.2", "10.213.0.1", obf);
  expectTraffic("10.213.0.1", "10.213.0.2");
}

}  // namespace
}  // namespace tv::awg::test
