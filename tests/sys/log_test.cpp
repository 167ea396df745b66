/*
 * Checks the logger from both ends: what lands in a real file under threads and hostile text, and
 * what the pure functions clean and stamp return for fixed inputs. The output is shared by the
 * whole process, so the file tests point it at a temporary file, log, and set it back to null
 * before reading the lines. The tables for clean fix the expected bytes exactly, both for escaping
 * and for the cut at kMaxEntry.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sys/log.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

TEST(Log, LinesFromManyThreadsNeverInterleave) {
  fs::path path = fs::temp_directory_path() / ("tv-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".log");
  // The file is opened for appending, so lines left by an earlier run would be counted as well.
  fs::remove(path);
  log::setOutput(std::fopen(path.string().c_str(), "ab"));
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // A different letter for each thread: t0 writes 200 times 'a', t7 writes 200 times 'h', so a
      // foreign fragment shows in the padding.
      std::string pad(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log::printf("t%d line %d %s", t, i, pad);
    });
  for (auto& th : threads) th.join();
  // Comes after the joins, so that no thread is still logging when the output changes.
  log::setOutput(nullptr);

  std::vector<std::string> lines;
  {
    // The scope closes the stream before the file is removed; Windows refuses to delete a file
    // that is open this way.
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // \2{199} demands 199 more copies of the captured letter, 200 in total, so a line that is short,
  // long or mixed does not match.
  std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t(\d) line \d+ ([a-h])\2{199})");
  int n = 0;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    // Thread number and letter must agree: t3 has to carry 'd', since 'd' - 'a' is 3.
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    ++n;
  }
  // 8 threads times 400 lines: 3200 entries, none lost or joined.
  EXPECT_EQ(n, kThreads * kLines);
  fs::remove(path);
}

// Texts from the backend and the system reach the log as they came: each
// entry stays one line of readable text, and of bounded length.
TEST(Log, EntriesAreOneLineOfVisibleText) {
  // Adjacent literals such as "\x85" "b" are split because a hex escape would otherwise take the
  // following b as another digit. The case with a zero byte passes its length, 4, or the string
  // would end at that byte.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain", "connected in 12 ms", "connected in 12 ms"},
      {"line breaks", "a\nb\r\nc", "a\\nb\\r\\nc"},
      {"tab", "key\tvalue", "key\\tvalue"},
      {"terminal escape", "\x1b[31mred", "\\x1b[31mred"},
      {"zero and delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"text of every script", "Salom, \xd0\xb4\xd1\x83\xd0\xbd\xd1\x91 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80",
       "Salom, \xd0\xb4\xd1\x83\xd0\xbd\xd1\x91 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80"},
      {"C1 next line", "a\xc2\x85" "b", "a\\u0085b"},
      {"line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9", "a\\u2028b\\u2029"},
      {"invalid bytes", "\xff\xfe ok", "\\xff\\xfe ok"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"truncated at the end", "ok\xd0", "ok\\xd0"},
      {"backslash stays", "C:\\Users\\ali", "C:\\Users\\ali"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::clean(c.in), c.out) << c.name;
}

TEST(Log, LongEntriesAreCutOnACharacterBoundary) {
  constexpr size_t kCap = log::kMaxEntry;
  const std::string cyr = "\xd0\xb4";  // two bytes
  // The limit applies to the escaped text, while the cut count is in input bytes. A newline takes
  // two bytes once escaped, so the megabyte case keeps kCap / 2 of them and reports the other
  // 1048576 - kCap / 2 as cut. A character or escape that would cross the cap is dropped whole.
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"at the cap", std::string(kCap, 'a'), std::string(kCap, 'a')},
      {"one byte over", std::string(kCap + 1, 'a'), std::string(kCap, 'a') + " [cut 1 bytes]"},
      {"a character across the cap", std::string(kCap - 1, 'a') + cyr + "b", std::string(kCap - 1, 'a') + " [cut 3 bytes]"},
      {"an escape that fits", std::string(kCap - 2, 'a') + "\n", std::string(kCap - 2, 'a') + "\\n"},
      {"an escape that does not", std::string(kCap - 1, 'a') + "\n", std::string(kCap - 1, 'a') + " [cut 1 bytes]"},
      {"a megabyte", std::string(1 << 20, '\n'), []{ std::string s; for (size_t i = 0; i < kCap / 2; ++i) s += "\\n"; return s; }() +
                                                 " [cut " + std::to_string((1 << 20) - kCap / 2) + " bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(log::clean(c.in), c.out) << c.name;
}

TEST(Log, AForgedLineStaysInItsEntry) {
  fs::path path = fs::temp_directory_path() / ("tv-log-forge-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".log");
  fs::remove(path);
  log::setOutput(std::fopen(path.string().c_str(), "ab"));
  log::printf("backend said %q", "x");
  log::printf("backend: %s", "denied\n2026/01/01 00:00:00 FATAL: forged");
  log::line(std::string(1 << 20, 'm'));
  log::setOutput(nullptr);
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  fs::remove(path);
  // Three calls, three lines: the newline inside the second entry must not start a fourth.
  ASSERT_EQ(lines.size(), 3u);
  // The stamp is 20 characters with its closing space, so the message starts at index 20.
  EXPECT_EQ(lines[1].substr(20), "backend: denied\\n2026/01/01 00:00:00 FATAL: forged");
  // 32 leaves room for the cut note, which takes at most 20 characters for a seven-digit count.
  EXPECT_LT(lines[2].size(), 20 + log::kMaxEntry + 32);
}

TEST(Log, DiscardedWithoutFile) {
  log::setOutput(nullptr);
  EXPECT_FALSE(log::enabled());
  log::line("nowhere");  // must not crash
}

TEST(Log, StampHasTwoDigitFields) {
  // mktime reads these fields as local time, so the stamp is expected in local time too. Month,
  // day, hour, minute and second have one digit on purpose, to show the zero padding.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 3;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  EXPECT_EQ(log::stamp(std::mktime(&tm)), "2026/01/05 07:03:09 ");
}

}  // namespace
}  // namespace tv
