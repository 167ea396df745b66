/*
 * Fixes the exact JSON that toJSON makes of a uiState, and the script that pushText wraps around
 * it. Two golden strings cover a filled and a default state. The other tests take single rules:
 * status texts, omitted empties and escaping.
 */
#include <gtest/gtest.h>

#include "app/uistate.h"

namespace tv::app {
namespace {

uiState full() {
  uiState s;
  s.Lang = "ru";
  s.LoggedIn = true;
  s.Busy = false;
  s.UserName = "Ali";
  // The -1 shows that the quota is written as a signed number.
  s.Me = uiMe{true, "Welcome", uiSub{"Pro", 1767225600000, -1, 123456789, 3}};
  s.Countries = std::make_shared<const std::vector<api::Country>>(
      std::vector<api::Country>{{"de", "Germany", true, true}, {"nl", "Netherlands", false, true}});
  s.Selected = "de";
  s.Status = ConnStatus::On;
  s.Since = 1700000000000;
  s.NowMs = 1700000005000;
  // The largest 64-bit unsigned value, 2^64 - 1, must come out digit for digit; a signed or
  // floating-point conversion would change it.
  s.Rx = 18446744073709551615u;
  s.Tx = 42;
  s.KillSwitch = true;
  s.KillSwitchPending = true;
  s.Error = uiError{"device_limit", "Too many devices"};
  return s;
}

// The whole string is compared, so key order and the version text count too: a new version means
// editing both golden strings.
TEST(UIState, GoldenFull) {
  EXPECT_EQ(toJSON(full()),
            R"({"version":"1.0.1","lang":"ru","loggedIn":true,"busy":false,"userName":"Ali",)"
            R"("me":{"allowed":true,"message":"Welcome","subscription":{"planName":"Pro","endsAt":1767225600000,)"
            R"("quotaBytes":-1,"usedBytes":123456789,"maxDevices":3}},)"
            R"("countries":[{"code":"de","name":"Germany","available":true,"allowed":true},)"
            R"({"code":"nl","name":"Netherlands","available":false,"allowed":true}],)"
            R"("selected":"de","status":"on","since":1700000000000,"nowMs":1700000005000,)"
            R"("rx":18446744073709551615,"tx":42,"killSwitch":true,"killSwitchPending":true,)"
            R"("error":{"code":"device_limit","text":"Too many devices"}})");
}

TEST(UIState, GoldenEmpty) {
  // A null Countries pointer is written as null, unlike a list that is present but empty.
  EXPECT_EQ(toJSON(uiState{}),
            R"({"version":"1.0.1","lang":"","loggedIn":false,"busy":false,"userName":"","me":null,)"
            R"("countries":null,"selected":"","status":"off","since":0,"nowMs":0,"rx":0,"tx":0,)"
            R"("killSwitch":false,"killSwitchPending":false,"error":null})");
}

// Every status has its own text, read back to the same status, and the JSON
// carries exactly that text.
TEST(UIState, StatusTextRoundTrip) {
  struct Case {
    ConnStatus status;
    const char* text;
  } cases[] = {{ConnStatus::Off, "off"},
               {ConnStatus::Connecting, "connecting"},
               {ConnStatus::Waiting, "waiting"},
               {ConnStatus::On, "on"}};
  for (const auto& c : cases) {
    EXPECT_EQ(statusText(c.status), c.text);
    EXPECT_EQ(statusFromText(c.text), c.status) << c.text;
    uiState s;
    s.Status = c.status;
    EXPECT_NE(toJSON(s).find(std::string(R"("status":")") + c.text + R"(",)"), std::string::npos) << c.text;
  }
  // Matching is exact: a different case, a trailing space or an empty text gives no status.
  for (const char* other : {"", "Off", "ON", "connected", "off ", "disconnected"})
    EXPECT_EQ(statusFromText(other), std::nullopt) << other;
}

// An empty message, a missing subscription and an empty error text drop their keys, but an empty
// country list stays as [].
TEST(UIState, OmittedEmpties) {
  uiState s;
  s.Me = uiMe{false, "", std::nullopt};
  s.Countries = std::make_shared<const std::vector<api::Country>>();
  s.Error = uiError{"network", ""};
  std::string j = toJSON(s);
  EXPECT_NE(j.find(R"("me":{"allowed":false},)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("countries":[],)"), std::string::npos) << j;
  EXPECT_NE(j.find(R"("error":{"code":"network"}})"), std::string::npos) << j;
}

TEST(UIState, EscapingForAScript) {
  struct Case {
    // One literal is split before "b" because a hex escape would otherwise swallow that letter as
    // another digit. Each byte of broken UTF-8 becomes its own U+FFFD, so the cut-off pair E2 82
    // gives two.
    std::string in, out;
  } cases[] = {
      {"</script><b>&amp;", R"("\u003c/script\u003e\u003cb\u003e\u0026amp;")"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", R"("a\u2028b\u2029c")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {std::string("\n\r\t\b\f\x01\x1f\x7f", 8), "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
      {"bad\xFF\xC3(end\xE2\x82", "\"bad\xEF\xBF\xBD\xEF\xBF\xBD(end\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"Oʻzbek — 中文 😀", "\"Oʻzbek — 中文 😀\""},
  };
  for (const auto& c : cases) {
    uiState s;
    s.UserName = c.in;
    std::string j = toJSON(s);
    // The key in front and the comma behind make the match cover the entire value.
    EXPECT_NE(j.find("\"userName\":" + c.out + ","), std::string::npos) << j;
  }
}

TEST(UIState, PushText) {
  uiState s = full();
  // The script checks window.tvUpdate first, so it does nothing on a page that has not defined it
  // yet. The JSON stands there as a JavaScript literal.
  EXPECT_EQ(pushText(s), "window.tvUpdate && window.tvUpdate(" + toJSON(s) + ")");
}

}  // namespace
}  // namespace tv::app
