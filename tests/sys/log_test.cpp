/*
 * Tests the log end to end and then its time stamp. Output goes to a file set by log::setOutput,
 * which is shared by the whole process, so each test that logs sets it first, and the file test
 * sets it back to null before reading the file.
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
  // The file is opened for append, so lines left from an earlier run would be counted too.
  fs::remove(path);
  log::setOutput(std::fopen(path.string().c_str(), "ab"));
  constexpr int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      std::string pad(200, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log::printf("t%d line %d %s", t, i, pad);
    });
  for (auto& th : threads) th.join();
  log::setOutput(nullptr);

  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
  }
  // The back-reference asks for 199 more of the same letter, 200 in all as in pad, so a line mixed
  // from two threads fails.
  std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} t(\d) line \d+ ([a-h])\2{199})");
  int n = 0;
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
    ++n;
  }
  EXPECT_EQ(n, kThreads * kLines);
  fs::remove(path);
}

TEST(Log, DiscardedWithoutFile) {
  log::setOutput(nullptr);
  EXPECT_FALSE(log::enabled());
  log::line("nowhere");  // must not crash
}

TEST(Log, StampHasTwoDigitFields) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 3;
  tm.tm_sec = 9;
  // Lets mktime work out daylight saving itself, so the hour stays 07 in local time.
  tm.tm_isdst = -1;
  EXPECT_EQ(log::stamp(std::mktime(&tm)), "2026/01/05 07:03:09 ");
}

}  // namespace
}  // namespace tv
