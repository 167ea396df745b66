/*
 * Feeds key=value text to parseStats and checks the two byte counters and the handshake time it
 * returns. Counters add up over repeated lines, while a later handshake replaces an earlier one. A
 * single number out of range is clamped, but a sum that passes the limit wraps, and a line that is
 * too long ends the reading with what was gathered so far.
 */
#include <gtest/gtest.h>

#include "tunnel/stats.h"

namespace tv::tunnel {
namespace {

using namespace std::chrono;

// Both parts are cut to the clock's own tick, so expected times compare equal on clocks coarser
// than a nanosecond.
TimePoint at(int64_t sec, int64_t nsec) {
  return TimePoint(duration_cast<TimePoint::duration>(seconds(sec)) +
                   duration_cast<TimePoint::duration>(nanoseconds(nsec)));
}

// Some rows traced: 10 s with 2500000000 ns carries to 12 s and 500000000 ns, and 10 s with -1 ns
// borrows to 9 s and 999999999 ns. Zero or negative seconds give the empty time, whatever the
// nanoseconds.
TEST(ParseStats, Cases) {
  // The lowest value is written -kMax - 1, since 9223372036854775808 does not fit a signed 64-bit
  // literal.
  constexpr int64_t kMax = 9223372036854775807;
  struct Case {
    const char* name;
    std::string text;
    int64_t rx, tx;
    TimePoint hs;
  } cases[] = {
      {"empty", "", 0, 0, {}},
      {"one peer",
       "public_key=ab\nrx_bytes=100\ntx_bytes=200\nlast_handshake_time_sec=1700000000\n"
       "last_handshake_time_nsec=5\n",
       100, 200, at(1700000000, 5)},
      {"handshake zero", "rx_bytes=1\nlast_handshake_time_sec=0\nlast_handshake_time_nsec=9\n", 1, 0, {}},
      {"no counters", "last_handshake_time_sec=10\n", 0, 0, at(10, 0)},
      {"two peers sum, last handshake wins",
       "rx_bytes=1\ntx_bytes=2\nlast_handshake_time_sec=100\nlast_handshake_time_nsec=1\n"
       "rx_bytes=10\ntx_bytes=20\nlast_handshake_time_sec=50\nlast_handshake_time_nsec=2\n",
       11, 22, at(50, 2)},
      {"not a number adds 0", "rx_bytes=12a\nrx_bytes=3\ntx_bytes=\ntx_bytes= 4\n", 3, 0, {}},
      {"line without = skipped", "rx_bytes\nrx_bytes=7\n", 7, 0, {}},
      {"carriage returns dropped", "rx_bytes=5\r\ntx_bytes=6\r\n", 5, 6, {}},
      {"last line without line feed", "rx_bytes=5\ntx_bytes=6", 5, 6, {}},
      {"key compared exactly", "RX_bytes=5\nrx_bytes =6\n rx_bytes=7\n", 0, 0, {}},
      {"out of range clamps", "rx_bytes=99999999999999999999\ntx_bytes=-99999999999999999999\n", kMax,
       -kMax - 1, {}},
      {"signs", "rx_bytes=+5\ntx_bytes=-3\n", 5, -3, {}},
      {"nanoseconds carry", "last_handshake_time_sec=10\nlast_handshake_time_nsec=2500000000\n", 0, 0,
       at(12, 500000000)},
      {"negative nanoseconds borrow", "last_handshake_time_sec=10\nlast_handshake_time_nsec=-1\n", 0, 0,
       at(9, 999999999)},
      {"negative seconds", "last_handshake_time_sec=-4\n", 0, 0, {}},
      // Wide values whose tenfold would wrap a 64-bit accumulator.
      {"far out of range clamps", "rx_bytes=20000000000000000000\ntx_bytes=-20000000000000000000\n", kMax,
       -kMax - 1, {}},
      {"just past 2^64 clamps", "rx_bytes=18446744073709551617\n", kMax, 0, {}},
      {"the limits themselves", "rx_bytes=9223372036854775807\ntx_bytes=-9223372036854775808\n", kMax,
       -kMax - 1, {}},
      {"one past the limit", "rx_bytes=9223372036854775808\n", kMax, 0, {}},
  };
  for (const auto& c : cases) {
    auto st = parseStats(c.text);
    EXPECT_EQ(st.rx, c.rx) << c.name;
    EXPECT_EQ(st.tx, c.tx) << c.name;
    EXPECT_EQ(st.lastHandshake, c.hs) << c.name;
  }
}

TEST(ParseStats, OverlongLineEndsReading) {
  std::string fits(65535, 'x');   // with its line feed: 65536 bytes
  std::string tooLong(65536, 'x');
  // The longest line allowed is passed over as unknown and reading goes on: 1 + 2 = 3.
  auto a = parseStats("rx_bytes=1\n" + fits + "\nrx_bytes=2\n");
  EXPECT_EQ(a.rx, 3);
  // One byte more and the rest is dropped, so the 2 is not added.
  auto b = parseStats("rx_bytes=1\n" + tooLong + "\nrx_bytes=2\n");
  EXPECT_EQ(b.rx, 1);
  // Here the overlong line is the last and has no line feed. Had its digits been read, tx would be
  // clamped to the maximum, not 0.
  auto c = parseStats("rx_bytes=1\ntx_bytes=" + std::string(65600, '1'));
  EXPECT_EQ(c.rx, 1);
  EXPECT_EQ(c.tx, 0);
}

// Seconds at the top of the range with nanoseconds to carry: held at the
// clock's end, without overflowing on the way (UBSan watches).
TEST(ParseStats, HandshakeAtTheEndOfTimeIsHeld) {
  auto end = parseStats("last_handshake_time_sec=9223372036854775807\nlast_handshake_time_nsec=0\n").lastHandshake;
  // A wrapped time would fall far below this bound. 9000000000 s is 9.0e18 ns, which still fits 64
  // bits on a nanosecond clock.
  EXPECT_GT(end, at(9000000000, 0));
  // Values just below and at a full second, the largest possible carry, and a borrow.
  for (const char* nsec : {"999999999", "1000000000", "9223372036854775807", "-1"}) {
    auto hs = parseStats(std::string("last_handshake_time_sec=9223372036854775807\nlast_handshake_time_nsec=") +
                         nsec + "\n").lastHandshake;
    EXPECT_GE(hs, end - seconds(1)) << nsec;
    EXPECT_LE(hs, end + seconds(1)) << nsec;
  }
}

TEST(ParseStats, SumsWrapInsteadOfOverflowing) {
  auto st = parseStats("rx_bytes=9223372036854775807\nrx_bytes=1\n");
  // The maximum plus 1 becomes the minimum.
  EXPECT_EQ(st.rx, -9223372036854775807 - 1);
}

}  // namespace
}  // namespace tv::tunnel
