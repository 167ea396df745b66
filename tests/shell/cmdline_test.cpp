/*
 * Checks how a list of arguments becomes either options to run with or an exit code and an error
 * text. Both tests walk a table and hand each row to parseCommandLine, together with the program's
 * name and a default backend address. The first table covers the syntax of the flags, the second
 * which backend addresses -api accepts. A result without options means the program must end, with
 * code 0 after a request for help and 2 after bad input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/cmdline.h"

namespace tv::shell {
namespace {

// The usage check in Cases spells this address out again, so the two must change together.
constexpr const char* kDefault = "https://tavrin.example";
constexpr const char* kPlainHttp = "http:// only to this computer (127.0.0.0/8, [::1], localhost); https:// elsewhere";

TEST(Cmdline, Cases) {
  struct Case {
    std::vector<std::string> args;
    int exit;  // -1: runs
    std::string api;
    bool debug;
    std::string error;  // first line of standard error
  };
  // A value may follow as the next argument or after an equals sign, and one or two dashes mean
  // the same. Flags end at "--" or at the first plain word: after "rest", the -api in that row is
  // not read and the default address stays.
  const Case cases[] = {
      {{}, -1, kDefault, false, ""},
      {{"-api", "http://127.0.0.1:8080"}, -1, "http://127.0.0.1:8080", false, ""},
      {{"-api=https://x"}, -1, "https://x", false, ""},
      {{"--api=https://x", "-debug"}, -1, "https://x", true, ""},
      {{"-debug=false"}, -1, kDefault, false, ""},
      {{"-debug=1", "rest", "-api", "ignored"}, -1, kDefault, true, ""},
      {{"--", "-api", "x"}, -1, kDefault, false, ""},
      {{"-h"}, 0, "", false, "Usage of tavrin:"},
      {{"-help"}, 0, "", false, "Usage of tavrin:"},
      {{"--help"}, 0, "", false, "Usage of tavrin:"},
      {{"-x"}, 2, "", false, "flag provided but not defined: -x"},
      {{"-api"}, 2, "", false, "flag needs an argument: -api"},
      {{"-debug=maybe"}, 2, "", false, "invalid boolean value \"maybe\" for -debug: parse error"},
      {{"---api"}, 2, "", false, "bad flag syntax: ---api"},
      {{"-=x"}, 2, "", false, "bad flag syntax: -=x"},
      {{"-api=http://x"}, 2, "", false, std::string("invalid value \"http://x\" for flag -api: ") + kPlainHttp},
      {{"-api="}, 2, "", false, "invalid value \"\" for flag -api: parse \"\": unsupported protocol scheme"},
  };
  for (const auto& c : cases) {
    auto r = parseCommandLine(c.args, "tavrin", kDefault);
    std::string label = ::testing::PrintToString(c.args);
    if (c.exit < 0) {
      // Must be an ASSERT, because the next lines dereference the options.
      ASSERT_TRUE(r.options) << label;
      EXPECT_EQ(r.options->api, c.api) << label;
      EXPECT_EQ(r.options->debug, c.debug) << label;
      continue;
    }
    EXPECT_FALSE(r.options) << label;
    EXPECT_EQ(r.exitCode, c.exit) << label;
    // Without a line break find gives npos, and substr then takes the whole text.
    EXPECT_EQ(r.errorText.substr(0, r.errorText.find('\n')), c.error) << label;
    // The usage text is expected after errors as well as after a request for help.
    EXPECT_NE(r.errorText.find("backend base URL (default \"https://tavrin.example\")"), std::string::npos) << label;
    EXPECT_NE(r.errorText.find("enable WebView2 dev tools"), std::string::npos) << label;
  }
}

// The session token goes only where it cannot be read on the way: over
// https://, or to this computer.
TEST(Cmdline, PlainHttpOnlyToThisComputer) {
  struct Case {
    std::string api;
    bool runs;
  };
  const Case cases[] = {
      {"https://api.example.com", true},
      {"HTTPS://api.example.com:8443/base/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.255.0.9", true},
      {"HTTP://localhost:41234/", true},
      {"http://LocalHost", true},
      {"http://[::1]:8080", true},
      {"http://[0:0:0:0:0:0:0:1]", true},
      {"http://10.99.0.1:41234", false},
      {"http://api.example.com", false},
      {"http://128.0.0.1", false},
      {"http://0127.0.0.1", false},   // octal to some parsers: 87.0.0.1
      {"http://127.1", false},        // short forms some parsers widen
      {"http://2130706433", false},   // 127.0.0.1 as one number
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://[::2]", false},
      {"http://[::1%25eth0]", false},
      {"ftp://127.0.0.1", false},
      {"127.0.0.1:8080", false},
      {"http://user@127.0.0.1@example.com", false},
      {"http://127.0.0.1 .example.com", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-api", c.api};
    auto r = parseCommandLine(args, "tavrin", kDefault);
    EXPECT_EQ(r.options.has_value(), c.runs) << c.api << ": " << r.errorText;
    if (c.runs) continue;
    EXPECT_EQ(r.exitCode, 2) << c.api;
    // rfind with position 0 can match only at the very start, so this tests a prefix; the reason
    // that follows differs from row to row.
    EXPECT_EQ(r.errorText.rfind("invalid value \"" + c.api + "\" for flag -api: ", 0), 0u) << r.errorText;
  }
}

}  // namespace
}  // namespace tv::shell
