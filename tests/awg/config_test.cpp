/*
 * Checks how the device's key=value configuration text is parsed, applied and printed back. Most
 * tests go through the fixture: set() parses a text and applies it to one core, get() prints that
 * core's state, and the two are compared as strings. A refused text has to leave the printed state
 * as it was, so the failure tests look at both the error and the text that follows. The last test
 * prints the state of a node that has done a handshake instead.
 */
#include <gtest/gtest.h>

#include "awg/config.h"
#include "harness.h"

namespace tv::awg {
namespace {

const char* kPriv = "e84b5a6d2717c1003a13b431570353dbaca9146cf150c5f8575680feba52027a";
const char* kPeer = "b85996fecc9c7f1fc6d2572a76eda11d59bcd20be8e543b15ce4bd85a8e75a33";
const char* kPeer2 = "58402e695ba1772b1cc9309755f043251ea77fdcf10fbe63989ceb7e19321376";

class Config : public ::testing::Test {
 protected:
  ManualClock clock;
  Core core{clock};
  DeviceSettings settings;
  Outbox out;

  Status set(std::string_view text) {
    std::lock_guard lock(core.mutex());
    auto c = parseConfig(text, core.obfuscationLocked());
    if (!c) return fail(c.error());
    applyConfigLocked(core, settings, *c, out);
    return {};
  }
  std::string get() {
    std::lock_guard lock(core.mutex());
    return configTextLocked(core, settings);
  }
};

TEST_F(Config, TunnelTextRoundTrips) {
  std::string text = std::string("private_key=") + kPriv +
                     "\njc=4\njmin=40\njmax=70\ns1=0\ns2=0\nh1=1\nh2=2\nh3=3\nh4=4\nreplace_peers=true\npublic_key=" +
                     kPeer +
                     "\nendpoint=203.0.113.7:443\npersistent_keepalive_interval=25\nreplace_allowed_ips=true\n"
                     "allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n";
  ASSERT_TRUE(set(text));
  // The printed text is not the input echoed. The replace_ lines are instructions and do not come
  // back, while listen_port, the statistics and protocol_version appear although the input never
  // set them.
  EXPECT_EQ(get(), std::string("private_key=") + kPriv +
                       "\nlisten_port=0\njc=4\njmin=40\njmax=70\ns1=0\ns2=0\nh1=1\nh2=2\nh3=3\nh4=4\npublic_key=" +
                       kPeer +
                       "\nendpoint=203.0.113.7:443\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=0\n"
                       "tx_bytes=0\nrx_bytes=0\npersistent_keepalive_interval=25\nallowed_ip=0.0.0.0/0\n"
                       "allowed_ip=::/0\nprotocol_version=1\n");
}

// The text goes into one block reserved for the whole of it before the
// private key is written: a text grown after the key would leave a copy of
// it in the freed block. Reserving gives exactly the room asked for, so a
// block with spare room is one that grew.
TEST_F(Config, TheKeyIsWrittenIntoRoomReservedForTheWholeText) {
  // Wide values make the text long: 65535 and 4294967295 are the largest 16-bit and 32-bit
  // numbers, and the headers have ten digits each. They also have to differ from one another, or
  // the set would be refused.
  std::string text = std::string("private_key=") + kPriv +
                     "\nlisten_port=65535\nfwmark=4294967295\njc=4\njmin=40\njmax=70\ns1=0\ns2=0\n"
                     "h1=1234567890\nh2=1234567891\nh3=1234567892\nh4=1234567893\n";
  // Each peer's key is one hex digit repeated 64 times, so 15 peers get 15 different keys.
  // Counting starts at 1 because a key of all zeros is refused as a low order point. Adding 1000
  // to i keeps the last group of the endpoint four digits wide, from 1001 to 1015.
  for (int i = 1; i <= 15; ++i) {
    text += "public_key=" + std::string(64, "0123456789abcdef"[i]) + "\n";
    text += "endpoint=[2001:db8:ffff:ffff:ffff:ffff:ffff:" + std::to_string(1000 + i) + "]:65535\n";
    text += "persistent_keepalive_interval=65535\nallowed_ip=10." + std::to_string(i) + ".0.0/16\n";
    text += "allowed_ip=2001:db8:" + std::to_string(i) + "::/48\n";
  }
  auto applied = set(text);
  ASSERT_TRUE(applied) << applied.error().text();
  std::string got = get();
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the private key line.
  ASSERT_EQ(got.rfind(std::string("private_key=") + kPriv + "\n", 0), 0u) << got;
  EXPECT_NE(got.find("protocol_version=1\n"), std::string::npos);
  EXPECT_EQ(got.capacity(), got.size()) << "the text grew after its key was written";
}

TEST_F(Config, BadLinesFailWholeAndNameKeyAndValue) {
  // Each error is a fragment that the full message must contain. The last two cases use numbers at
  // or just below 9223372036854775807, the largest signed 64-bit value, where adding a message
  // size in that type would overflow.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"listen_port=abc\n", "listen_port=\"abc\""},
      {"listen_port=70000\n", "listen_port=\"70000\""},
      {"bogus=1\n", "bogus=\"1\""},
      {std::string("public_key=") + kPeer + "\nendpoint=nowhere\n", "endpoint=\"nowhere\""},
      {std::string("public_key=") + kPeer + "\nallowed_ip=10.0.0.0/40\n", "allowed_ip=\"10.0.0.0/40\""},
      {std::string("public_key=") + kPeer + "\nprotocol_version=2\n", "protocol_version=\"2\""},
      {std::string("public_key=") + kPeer + "\npersistent_keepalive_interval=-1\n",
       "persistent_keepalive_interval=\"-1\""},
      {std::string("public_key=") + kPeer + "\njc=1\n", "a device key after the first public_key"},
      {"endpoint=1.2.3.4:5\n", "unknown device key"},
      {"public_key=xyz\n", "public_key=\"xyz\""},
      {"jc=two\n", "jc=\"two\""},
      {"replace_peers=false\n", "replace_peers=\"false\""},
      {"no equals sign\n", "expected key=value"},
      {"h1=5\nh2=5\n", "inconsistent obfuscation set"},
      {"jc=1\njmin=10\njmax=5\n", "inconsistent obfuscation set: jmin=10 is greater than jmax=5"},
      {"s1=-3\n", "inconsistent obfuscation set: s1=-3 is negative"},
      {"s1=9223372036854775807\n", "inconsistent obfuscation set: s1=9223372036854775807"},
      {"s2=9223372036854775800\nh2=77\n", "inconsistent obfuscation set: s2=9223372036854775800"},
  };
  for (auto& c : cases) {
    // A valid peer line before the bad one must not be applied.
    std::string text = std::string("public_key=") + kPeer2 + "\n";
    // Only cases that open a peer section get the valid peer in front. The others must stand
    // alone: after a public_key line, listen_port=abc would be a device key in the wrong place and
    // fail for another reason than the one tested.
    if (c.text.starts_with("public_key") ) text += c.text;
    else text = c.text;
    auto st = set(text);
    ASSERT_FALSE(st) << c.text;
    EXPECT_NE(st.error().text().find(c.error), std::string::npos) << st.error().text();
    // This is the whole text of a device with nothing configured. All cases share one core, so
    // anything a refused text left behind would also show in the cases after it.
    EXPECT_EQ(get(), "listen_port=0\n") << c.text;
  }
}

// Points of small order: their shared secret with any private key is zero,
// so anyone who knows our public key could complete a handshake as them.
TEST_F(Config, LowOrderPeerKeysAreRefusedByPosition) {
  const char* points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* point : points) {
    // The bad key comes second, after a valid private key and a valid peer. Positions count from
    // 1, hence "peer 2" in the error, and the valid lines before it must be dropped as well.
    auto st = set(std::string("private_key=") + kPriv + "\npublic_key=" + kPeer + "\nallowed_ip=10.0.0.1/32\n" +
                  "public_key=" + point + "\nallowed_ip=10.0.0.2/32\n");
    ASSERT_FALSE(st) << point;
    EXPECT_NE(st.error().text().find("public_key of peer 2"), std::string::npos) << st.error().text();
    // The error names the position and must not quote the key.
    EXPECT_EQ(st.error().text().find(point), std::string::npos) << st.error().text();
    EXPECT_EQ(get(), "listen_port=0\n") << point;
  }
}

TEST_F(Config, SecretsStayOutOfErrors) {
  auto st = set("private_key=secretsecret\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().find("secretsecret"), std::string::npos);
  // preshared_key belongs to a peer, so a valid public_key has to come first for the line to be
  // refused for its value.
  st = set(std::string("public_key=") + kPeer + "\npreshared_key=topsecret\n");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text().find("topsecret"), std::string::npos);
}

TEST_F(Config, ObfuscationIsCheckedAsTheResultingSet) {
  ASSERT_TRUE(set("h1=10\nh2=20\nh3=30\nh4=40\n"));
  // Swapping two headers one key at a time would pass through a clash; in one set it is fine.
  ASSERT_TRUE(set("h1=20\nh2=10\n"));
  // A single key that clashes with a kept value fails, and nothing changes.
  auto st = set("h3=20\n");
  ASSERT_FALSE(st);
  {
    std::lock_guard lock(core.mutex());
    // After the swap the set is 20, 10, 30, 40. Setting h3 to 20 would clash with h1, so h3 stays
    // 30.
    EXPECT_EQ(core.obfuscationLocked().h3, 30);
  }
}

TEST_F(Config, PeersAddUpdateRemove) {
  ASSERT_TRUE(set(std::string("private_key=") + kPriv + "\npublic_key=" + kPeer + "\nallowed_ip=10.0.0.0/24\n" +
                  "public_key=" + kPeer2 + "\nallowed_ip=10.0.1.0/24\n"));
  // A prefix moves from one peer to the other.
  ASSERT_TRUE(set(std::string("public_key=") + kPeer2 + "\nallowed_ip=10.0.0.0/24\n"));
  std::string g = get();
  // The same first and last position means the prefix is not listed twice, so kPeer no longer has
  // it beside kPeer2.
  EXPECT_EQ(g.find("allowed_ip=10.0.0.0/24"), g.rfind("allowed_ip=10.0.0.0/24"));
  // Lying after kPeer2's key counts as being in its section, which holds as long as kPeer is
  // listed first.
  EXPECT_GT(g.find("allowed_ip=10.0.0.0/24"), g.find(kPeer2));
  // update_only on an unknown peer adds nothing.
  ASSERT_TRUE(set("public_key=" + std::string(64, 'c') + "\nupdate_only=true\n"));
  EXPECT_EQ(get().find(std::string(64, 'c')), std::string::npos);
  ASSERT_TRUE(set(std::string("public_key=") + kPeer + "\nremove=true\n"));
  EXPECT_EQ(get().find(kPeer), std::string::npos);
  // With no peer lines after it, replace_peers swaps the remaining peers for an empty list.
  ASSERT_TRUE(set("replace_peers=true\n"));
  EXPECT_EQ(get().find("public_key"), std::string::npos);
}

TEST_F(Config, GetReportsStatisticsPerPeer) {
  ManualClock c2;
  test::Node a{clock, "192.0.2.1:1"}, b{clock, "192.0.2.2:2"};
  test::Link link{clock, a, b};
  test::pairUp(a, b);
  a.core.send(test::ipv4Packet("10.9.0.1", "10.9.0.2", 50), a.out);
  link.pump();
  std::string g;
  {
    std::lock_guard lock(a.core.mutex());
    g = configTextLocked(a.core, settings);
  }
  // The test never advances the manual clock, so the time now is still the time of the handshake.
  // It is printed in two parts: 5000000007 ns would give 5 and 7, without leading zeros.
  int64_t wall = clock.wallNs();
  EXPECT_NE(g.find("last_handshake_time_sec=" + std::to_string(wall / 1000000000) + "\n"), std::string::npos) << g;
  EXPECT_NE(g.find("last_handshake_time_nsec=" + std::to_string(wall % 1000000000) + "\n"), std::string::npos);
  EXPECT_NE(g.find("tx_bytes=" + std::to_string(a.peer()->txBytes) + "\n"), std::string::npos);
  EXPECT_NE(g.find("rx_bytes=" + std::to_string(a.peer()->rxBytes) + "\n"), std::string::npos);
  // The node sent a 148-byte initiation and then the packet, whose 50-byte payload only grows with
  // headers and padding, so the count must exceed 198.
  EXPECT_GT(a.peer()->txBytes, 148u + 50u);
}

}  // namespace
}  // namespace tv::awg
