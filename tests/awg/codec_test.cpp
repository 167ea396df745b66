#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "awg/endpoint.h"
#include "awg/messages.h"
#include "awg/obfuscation.h"
#include "awg/replay.h"

namespace tv::awg {
namespace {

TEST(Endpoint, ParsesAndFormats) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"192.0.2.1:51820", "192.0.2.1:51820"},
      {"[2001:db8::1]:443", "[2001:db8::1]:443"},
      {"[::]:1", "[::]:1"},
      {"[2001:DB8:0:0:1:0:0:1]:9", "[2001:db8::1:0:0:1]:9"},
      {"[::ffff:192.0.2.1]:5", "[::ffff:c000:201]:5"},
      {"192.0.2.1", nullptr},
      {"192.0.2.1:65536", nullptr},
      {"192.0.2.256:1", nullptr},
      {"01.2.3.4:1", nullptr},
      {"2001:db8::1:443", nullptr},
      {"[2001:db8::1::2]:1", nullptr},
      {"[1.2.3.4]:1", nullptr},
      {"host.example:1", nullptr},
      {":1", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4:-1", nullptr},
  };
  for (auto& c : cases) {
    auto e = parseEndpoint(c.in);
    if (!c.out) {
      EXPECT_FALSE(e) << c.in;
      continue;
    }
    ASSERT_TRUE(e) << c.in;
    EXPECT_EQ(formatEndpoint(*e), c.out);
  }
}

TEST(Endpoint, PrefixesClearHostBitsAndMatch) {
  auto p = parsePrefix("10.1.2.3/16");
  ASSERT_TRUE(p);
  EXPECT_EQ(formatPrefix(*p), "10.1.0.0/16");
  auto in = parseIp("10.1.200.1"), out = parseIp("10.2.0.1");
  EXPECT_TRUE(contains(*p, in->bytes.data(), 4));
  EXPECT_FALSE(contains(*p, out->bytes.data(), 4));
  EXPECT_EQ(formatPrefix(*parsePrefix("::/0")), "::/0");
  EXPECT_EQ(formatPrefix(*parsePrefix("0.0.0.0/0")), "0.0.0.0/0");
  EXPECT_EQ(formatPrefix(*parsePrefix("fd00::1")), "fd00::1/128");
  EXPECT_FALSE(parsePrefix("10.0.0.0/33"));
  EXPECT_FALSE(parsePrefix("fd00::/129"));
  EXPECT_FALSE(parsePrefix("10.0.0.0/"));
}

TEST(Replay, AcceptsEachCounterOnceWithinWindow) {
  ReplayWindow w;
  const uint64_t lim = kRejectAfterMessages;
  EXPECT_TRUE(w.accept(0, lim));
  EXPECT_FALSE(w.accept(0, lim));
  EXPECT_TRUE(w.accept(5, lim));
  EXPECT_TRUE(w.accept(3, lim));  // out of order but new
  EXPECT_FALSE(w.accept(3, lim));
  EXPECT_TRUE(w.accept(10000, lim));
  EXPECT_FALSE(w.accept(10000 - ReplayWindow::kWindow, lim));  // fell out of the window
  EXPECT_TRUE(w.accept(10000 - 2048, lim));                   // at least 2048 back still counts
  EXPECT_FALSE(w.accept(10000 - 2048, lim));
  EXPECT_FALSE(w.accept(lim, lim));
  EXPECT_TRUE(w.accept(lim - 1, lim));
}

TEST(Replay, BigJumpClearsOldBits) {
  ReplayWindow w;
  for (uint64_t i = 0; i < 200; ++i) ASSERT_TRUE(w.accept(i, kRejectAfterMessages));
  uint64_t far = 200 + ReplayWindow::kWindow * 3 + 64;
  ASSERT_TRUE(w.accept(far, kRejectAfterMessages));
  // Counters inside the new window that share word slots with the old ones are new.
  for (uint64_t i = far - 100; i < far; ++i) EXPECT_TRUE(w.accept(i, kRejectAfterMessages)) << i;
}

TEST(Obfuscation, ChecksTheSet) {
  struct Case {
    Obfuscation o;
    const char* error;  // substring, nullptr when valid
  } cases[] = {
      {{}, nullptr},
      {{3, 10, 50, 15, 20, 100, 200, 300, 400}, nullptr},
      {{0, 50, 10, 0, 0, 1, 2, 3, 4}, nullptr},  // jmin > jmax does not matter without junk
      {{3, 50, 10, 0, 0, 1, 2, 3, 4}, "jmin=50 is greater than jmax=10"},
      {{-1, 0, 0, 0, 0, 1, 2, 3, 4}, "jc=-1 is negative"},
      {{0, 0, 0, 0, 0, 1, 2, 3, 3}, "h3 and h4 are both 3"},
      {{0, 0, 0, 0, 0, 5, 2, 3, 5}, "h1 and h4 are both 5"},
      {{0, 0, 0, 0, 56, 1, 2, 3, 4}, "same length"},
      {{0, 0, 0, 1133, 0, 1, 2, 3, 4}, "s1=1133"},
      {{0, 0, 0, 1132, 0, 1, 2, 3, 4}, nullptr},
      {{0, 0, 0, 0, 1189, 1, 2, 3, 4}, "s2=1189"},
      {{1, 0, 1281, 0, 0, 1, 2, 3, 4}, "jmax=1281"},
      {{129, 0, 10, 0, 0, 1, 2, 3, 4}, "jc=129"},
      {{0, 0, 0, 0, 0, 1, 2, 3, 4294967296}, "h4=4294967296"},
      {{0, 0, 0, 12, 0, 0, 2, 3, 4}, "h1=0 at offset 12: a transport message of 160 bytes"},
      {{0, 0, 0, 0, 6, 1, 77777, 3, 4}, "h2=77777 at offset 6"},
      {{0, 0, 0, INT64_MAX, 0, 1, 2, 3, 4}, "s1=9223372036854775807"},
      {{0, 0, 0, 0, INT64_MAX - 50, 1, 2, 3, 4}, "s2=9223372036854775757"},
  };
  for (auto& c : cases) {
    auto st = checkObfuscation(c.o);
    if (!c.error) {
      EXPECT_TRUE(st) << st.error().text();
      continue;
    }
    ASSERT_FALSE(st) << c.error;
    EXPECT_NE(st.error().text().find(c.error), std::string::npos) << st.error().text();
    EXPECT_NE(st.error().text().find("inconsistent obfuscation set"), std::string::npos);
  }
}

// The rule against the classifier itself, over every prefix size: a set is
// accepted exactly when no transport message of the prefixed handshake's
// length is classified as that handshake. The worst transport message is
// built for each size: its receiver index and counter (below 2^32) hold
// whatever brings the type field closest to the handshake's; its sealed
// bytes do too where the field starts in the header (a match there is a
// chance of 1 in 2^8 to 2^24), else they differ (a field wholly in the
// sealed packet matches 1 in 2^32, as any random datagram does).
TEST(Obfuscation, NoTransportMessageIsTakenForAHandshake) {
  const uint32_t h4s[] = {4, 0x04030201, 0xfffffffe};
  for (uint32_t h4 : h4s) {
    std::vector<uint32_t> types = {0, 1, 0x77000000, 0x100, 0xabcdef12, h4 >> 8, (h4 >> 8) | 0x77000000,
                                   (h4 >> 16) | 0x66550000, (h4 >> 24) | 0x55443300, 0xff};
    for (uint32_t type : types) {
      if (type == h4) continue;
      for (int kind = 0; kind < 2; ++kind) {
        const int64_t size = kind == 0 ? int64_t(kInitiationSize) : int64_t(kResponseSize);
        for (int64_t off = 0; off + size <= int64_t(kMaxDatagram); ++off) {
          Obfuscation o;
          o.h4 = h4;
          // The other handshake types never clash with h4 or the swept one.
          o.h1 = kind == 0 ? type : 0x5a5a5a01;
          o.h2 = kind == 1 ? type : 0x5a5a5a02;
          o.h3 = 0x5a5a5a03;
          (kind == 0 ? o.s1 : o.s2) = off;
          if (o.s1 + int64_t(kInitiationSize) == o.s2 + int64_t(kResponseSize)) continue;
          std::vector<uint8_t> msg(size_t(off + size));
          putU32(msg.data(), h4);
          for (size_t i = 4; i < msg.size(); ++i) {
            bool inField = int64_t(i) >= off && int64_t(i) < off + 4;
            uint8_t want = inField ? uint8_t(type >> (8 * (int64_t(i) - off))) : 0x99;
            if (i < 12)
              msg[i] = want;  // index and the counter's low half
            else if (i < 16)
              msg[i] = 0;  // the counter's top half
            else
              msg[i] = !inField || off < 16 ? want : uint8_t(~want);
          }
          bool accepted = checkObfuscation(o).has_value();
          bool transport = classify(o, msg).kind == Kind::Transport;
          ASSERT_EQ(accepted, transport) << "h4=" << h4 << " type=" << type << " kind=" << kind << " off=" << off;
        }
      }
    }
  }
}

TEST(Obfuscation, ClassifiesByLengthAndType) {
  Obfuscation o{2, 10, 20, 8, 4, 0x11, 0x22, 0x33, 0x44};
  auto make = [](size_t n, size_t at, uint32_t type) {
    std::vector<uint8_t> d(n, 0xee);
    putU32(d.data() + at, type);
    return d;
  };
  struct Case {
    std::vector<uint8_t> d;
    Kind kind;
    size_t prefix;
  } cases[] = {
      {make(8 + 148, 8, 0x11), Kind::Initiation, 8},
      {make(148, 0, 0x11), Kind::Junk, 0},      // missing prefix
      {make(8 + 148, 8, 1), Kind::Junk, 0},     // plain type
      {make(4 + 92, 4, 0x22), Kind::Response, 4},
      {make(64, 0, 0x33), Kind::CookieReply, 0},
      {make(65, 0, 0x33), Kind::Junk, 0},
      {make(32, 0, 0x44), Kind::Transport, 0},
      {make(31, 0, 0x44), Kind::Junk, 0},
      {make(1500, 0, 0x44), Kind::Transport, 0},
      {{}, Kind::Junk, 0},
      {std::vector<uint8_t>(3, 0x44), Kind::Junk, 0},
  };
  for (auto& c : cases) {
    auto r = classify(o, c.d);
    EXPECT_EQ(int(r.kind), int(c.kind)) << c.d.size();
    if (r.kind != Kind::Junk) {
      EXPECT_EQ(r.message.data(), c.d.data() + c.prefix);
    }
  }
  // Plain values: the WireGuard types.
  EXPECT_EQ(int(classify({}, make(148, 0, 1)).kind), int(Kind::Initiation));
  EXPECT_EQ(int(classify({}, make(92, 0, 2)).kind), int(Kind::Response));
}

}  // namespace
}  // namespace tv::awg
