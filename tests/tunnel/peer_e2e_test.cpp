// The backend stand-in with its VPN side in one network namespace, a client
// in another: the connect answer names a server that really answers, with
// the obfuscation it announces, and traffic to the gateway address crosses
// the tunnel. Needs root; skips elsewhere.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "awg/netns.h"  // tests/awg
#include "tunnel/config.h"
#include "tunnel/vpn_backend.h"  // tests/tunnel

namespace tv::tunnel {
namespace {

using awg::test::KeyPair;
using awg::test::NetnsPair;
using awg::test::sh;
using awg::test::shOut;
using nlohmann::json;

const char* kAwgServer = AWG_SERVER_PATH;
const char* kTunnelClient = TUNNEL_CLIENT_PATH;

class PeerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<NetnsPair>();
    if (!ns_->error().empty()) GTEST_SKIP() << "skipped: " << ns_->error();
    dir_ = std::filesystem::temp_directory_path() / ("tv-peer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ns_.reset();  // ends the processes and removes the namespaces
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // An API call from the client's namespace; the parsed answer.
  json call(const std::string& path, const json& body, const std::string& token = "") {
    std::string auth = token.empty() ? "" : " -H 'Authorization: Bearer " + token + "'";
    std::string out = shOut("ip netns exec " + ns_->b + " curl -s -m 5 -H 'Content-Type: application/json'" + auth +
                            " -d '" + body.dump() + "' http://" + ns_->addrA + ":8787/api/v1/" + path);
    return json::parse(out, nullptr, false);
  }

  // The backend with its VPN side in namespace A; sign in and connect from B.
  void connect(const KeyPair& device, json& auth, json& answer) {
    std::string error;
    ASSERT_GT(test::startBackend(*ns_, dir_, error), 0) << error;
    auth = call("auth", {{"code", test::kAccessCode}});
    ASSERT_TRUE(auth.contains("token")) << auth.dump();
    answer = call("connect", {{"country", "DE"}, {"public_key", device.pub}, {"device_name", "e2e"}},
                  auth["token"].get<std::string>());
    ASSERT_TRUE(answer.contains("server")) << answer.dump();
  }

  std::unique_ptr<NetnsPair> ns_;
  std::filesystem::path dir_;
};

TEST_F(PeerE2E, TheConnectAnswerNamesAServerThatAnswersThroughTheTunnel) {
  KeyPair device = awg::test::makeKeys();
  json auth, answer;
  ASSERT_NO_FATAL_FAILURE(connect(device, auth, answer));

  // The client's device, configured from the answer as the program does.
  Config c;
  c.PrivateKey = device.priv;
  c.Address = answer["device"]["address"].get<std::string>();
  c.ServerKey = answer["server"]["public_key"].get<std::string>();
  c.Endpoint = answer["server"]["endpoint"].get<std::string>();
  const json& o = answer["server"]["obfuscation"];
  c.Obfuscation = Obfuscation{o["Jc"], o["Jmin"], o["Jmax"], o["S1"], o["S2"], o["H1"], o["H2"], o["H3"], o["H4"]};
  auto p = parse(c);
  ASSERT_TRUE(p) << p.error().text();
  ASSERT_GT(ns_->spawn(ns_->b, {kAwgServer, "-i", "tvcli", "-c", "-"}, uapi(c, *p)), 0);
  ASSERT_TRUE(ns_->waitFor("ip -n " + ns_->b + " link show tvcli", 10));
  ASSERT_EQ(sh("ip -n " + ns_->b + " addr add " + c.Address + " dev tvcli"), 0);
  ASSERT_EQ(sh("ip -n " + ns_->b + " link set tvcli up"), 0);
  ASSERT_EQ(sh("ip -n " + ns_->b + " route add 10.8.0.0/16 dev tvcli"), 0);

  // The first ping starts the handshake, which takes a round trip: one ping
  // of three, no retries.
  EXPECT_EQ(sh("ip netns exec " + ns_->b + " ping -c 3 -W 2 -q 10.8.0.1"), 0)
      << "no answer from the server's gateway address through the tunnel";

  // A device that is deleted is no longer a peer of the server.
  int64_t id = answer["device"]["id"].get<int64_t>();
  sh("ip netns exec " + ns_->b + " curl -s -m 5 -X DELETE -H 'Authorization: Bearer " +
     auth["token"].get<std::string>() + "' http://" + ns_->addrA + ":8787/api/v1/devices/" + std::to_string(id));
  EXPECT_NE(sh("ip netns exec " + ns_->b + " ping -c 1 -W 1 10.8.0.1"), 0);
}

TEST_F(PeerE2E, TheTunnelConnectsThroughARealTunDeviceAndStopRemovesIt) {
  KeyPair device = awg::test::makeKeys();
  json auth, answer;
  ASSERT_NO_FATAL_FAILURE(connect(device, auth, answer));
  json request = {{"private_key", device.priv},
                  {"address", answer["device"]["address"]},
                  {"dns", answer["server"]["dns"]},
                  {"mtu", answer["server"]["mtu"]},
                  {"server_key", answer["server"]["public_key"]},
                  {"endpoint", answer["server"]["endpoint"]},
                  {"obfuscation", answer["server"]["obfuscation"]},
                  {"kill_switch", true}};
  // The client's machine reaches the world through the veth (its physical adapter).
  ASSERT_EQ(sh("ip -n " + ns_->b + " route add default via " + ns_->addrA), 0);
  // The client reads the namespace's interfaces once, at its start, and an
  // interface that is not up carries no default route for it. The kernel
  // reports a veth's carrier as up a while after "link set up".
  ASSERT_TRUE(ns_->waitFor("ip -n " + ns_->b + " -o link show type veth | grep -q 'state UP'", 10));
  pid_t client = ns_->spawnWatched(ns_->b, {"env", "TAVRIN_SIM_TUN=1", "TAVRIN_SIM_ROOT=" + (dir_ / "sim").string(),
                                            kTunnelClient},
                                   request.dump());
  ASSERT_GT(client, 0);
  ASSERT_TRUE(ns_->waitLine(client, "up ", 60)) << "the tunnel did not start";
  ASSERT_TRUE(ns_->waitFor("ip -n " + ns_->b + " route show 0.0.0.0/1 | grep -q Tavrin", 10))
      << "the adapter's default route did not reach the kernel";
  EXPECT_TRUE(ns_->waitFor("ip -n " + ns_->b + " address show Tavrin | grep -q " +
                               answer["device"]["address"].get<std::string>(),
                           5));
  // An ordinary ping travels through the tunnel to the server's side.
  EXPECT_EQ(sh("ip netns exec " + ns_->b + " ping -c 3 -W 2 -q 10.8.0.1"), 0) << "no answer through the tunnel";

  ASSERT_EQ(::kill(client, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(sh("ip -n " + ns_->b + " link show Tavrin"), 0);
  EXPECT_EQ(shOut("ip -n " + ns_->b + " route show 0.0.0.0/1"), "");
}

}  // namespace
}  // namespace tv::tunnel
