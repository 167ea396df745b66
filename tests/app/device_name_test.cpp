/*
 * Table-driven checks of three pure text and list helpers, plus the device name built from the
 * machine's own host name. Each table row holds an input and the exact result wanted, and the
 * failure message prints the input. The host-name test sets the simulated host name, so it is
 * built only off Windows.
 */
#include <gtest/gtest.h>

#include "app/country.h"
#include "app/device_name.h"
#include "app/login.h"
#include "sys/utf8.h"

#ifndef _WIN32
#include "sim/base/control.h"
#endif

namespace tv::app {
namespace {

TEST(DeviceName, PrefixAndHostCutToFortyBytes) {
  const std::string prefix = "Windows \xc2\xb7 ";
  // 8 bytes of "Windows ", 2 for the dot and 1 space: of the 40 bytes allowed, 29 remain for the
  // host, and the lengths below are built around that.
  ASSERT_EQ(prefix.size(), 11u);
  struct Case {
    std::string host, want;
  } cases[] = {
      {"", prefix + "PC"},
      {"desk", prefix + "desk"},
      {std::string(29, 'a'), prefix + std::string(29, 'a')},      // exactly 40
      {std::string(30, 'b'), prefix + std::string(29, 'b')},      // one over
      {std::string(27, 'c') + "\xd0\xaf", prefix + std::string(27, 'c') + "\xd0\xaf"},  // ends on 40
      // A two-byte letter across the 40th byte is left out whole.
      {std::string(28, 'd') + "\xd0\xaf", prefix + std::string(28, 'd')},
      {std::string(27, 'e') + "\xe4\xb8\xad" + "x", prefix + std::string(27, 'e')},
      {std::string(26, 'f') + "\xf0\x9f\x98\x80", prefix + std::string(26, 'f')},
  };
  for (const auto& c : cases) {
    std::string got = deviceNameFor(c.host);
    EXPECT_EQ(got, c.want) << c.host;
    EXPECT_LE(got.size(), kDeviceNameMax);
    // A cut inside a multi-byte letter would leave a broken sequence that the length check alone
    // would not notice.
    EXPECT_TRUE(utf8::valid(got)) << c.host;
  }
}

#ifndef _WIN32
TEST(DeviceName, FromTheHostName) {
  sim::control::setHostName("ofis-kompyuter");
  EXPECT_EQ(deviceName(), "Windows \xc2\xb7 ofis-kompyuter");
  sim::control::setHostName("");
  EXPECT_EQ(deviceName(), "Windows \xc2\xb7 PC");
  sim::control::setHostName(std::nullopt);
}
#endif

TEST(PickCountry, KeepsTheCurrentOrTakesTheFirstUsable) {
  auto c = [](const char* code, bool available, bool allowed) { return api::Country{code, code, available, allowed}; };
  // UZ is allowed but not available, US available but not allowed; DE is the first with both, so
  // it is the fallback.
  std::vector<api::Country> list{c("UZ", false, true), c("US", true, false), c("DE", true, true), c("NL", true, true)};
  struct Case {
    std::vector<api::Country> list;
    std::string current, want;
  } cases[] = {
      {list, "NL", "NL"},  {list, "DE", "DE"}, {list, "UZ", "DE"},
      {list, "US", "DE"},  {list, "", "DE"},   {list, "FR", "DE"},
      {{c("UZ", false, true), c("US", true, false)}, "US", ""},
      {{}, "DE", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(pickCountry(k.list, k.current), k.want) << k.current;
}

TEST(NormaliseCode, TrimsAndUpperCases) {
  // Only the ends are trimmed: the space inside "AbC d" stays.
  std::pair<const char*, const char*> cases[] = {
      {"  tavr-demo-2026\t\n", "TAVR-DEMO-2026"}, {"AbC d", "ABC D"}, {"", ""}, {" \r\n", ""}};
  for (auto [in, want] : cases) EXPECT_EQ(normaliseCode(in), want) << in;
}

}  // namespace
}  // namespace tv::app
