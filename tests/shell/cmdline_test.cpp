/*
 * Runs a table of argument lists through parseCommandLine and checks each outcome. A row either
 * yields options, compared field by field, or yields none and is checked by its exit code and
 * error text. The program name and default address are the same for every row, so the expected
 * texts are fixed strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/cmdline.h"

namespace tv::shell {
namespace {

constexpr const char* kDefault = "https://tavrin.example";

TEST(Cmdline, Cases) {
  struct Case {
    std::vector<std::string> args;
    int exit;  // -1: runs
    std::string api;
    bool debug;
    std::string error;  // first line of standard error
  };
  const Case cases[] = {
      {{}, -1, kDefault, false, ""},
      {{"-api", "http://127.0.0.1:8080"}, -1, "http://127.0.0.1:8080", false, ""},
      {{"-api=http://x"}, -1, "http://x", false, ""},
      {{"--api=http://x", "-debug"}, -1, "http://x", true, ""},
      {{"-debug=false"}, -1, kDefault, false, ""},
      {{"-debug=1", "rest", "-api", "ignored"}, -1, kDefault, true, ""},
      {{"--", "-api", "x"}, -1, kDefault, false, ""},
      {{"-api="}, -1, "", false, ""},
      {{"-h"}, 0, "", false, "Usage of tavrin:"},
      {{"-help"}, 0, "", false, "Usage of tavrin:"},
      {{"--help"}, 0, "", false, "Usage of tavrin:"},
      {{"-x"}, 2, "", false, "flag provided but not defined: -x"},
      {{"-api"}, 2, "", false, "flag needs an argument: -api"},
      {{"-debug=maybe"}, 2, "", false, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"---api"}, 2, "", false, "bad flag syntax: ---api"},
      {{"-=x"}, 2, "", false, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    auto r = parseCommandLine(c.args, "tavrin", kDefault);
    std::string label = ::testing::PrintToString(c.args);
    if (c.exit < 0) {
      // ASSERT, since the next lines dereference r.options; a row that fails here ends the whole
      // table.
      ASSERT_TRUE(r.options) << label;
      EXPECT_EQ(r.options->api, c.api) << label;
      EXPECT_EQ(r.options->debug, c.debug) << label;
      continue;
    }
    EXPECT_FALSE(r.options) << label;
    EXPECT_EQ(r.exitCode, c.exit) << label;
    // With no newline, find gives npos and substr returns the whole text, so a one-line message
    // compares too.
    EXPECT_EQ(r.errorText.substr(0, r.errorText.find('\n')), c.error) << label;
    // The flag descriptions must be there for help (exit 0) and for errors (exit 2) alike, with
    // the default that was passed in.
    EXPECT_NE(r.errorText.find("backend base URL (default \"https://tavrin.example\")"), std::string::npos) << label;
    EXPECT_NE(r.errorText.find("enable WebView2 dev tools"), std::string::npos) << label;
  }
}

}  // namespace
}  // namespace tv::shell
