/*
 * Checks the formatting helpers: quoting in two styles, the verbs of strf, hex text in both
 * directions, and errorf with its cause. The quoting table gives each input its expected
 * double-quoted and back-quoted form. Bad calls, such as a missing or mismatched argument, must
 * show up in the text and not fail.
 */
#include <gtest/gtest.h>

#include <array>

#include "sys/format.h"

namespace tv {
namespace {

struct QuoteCase {
  const char* name;
  std::string in;
  // q is the double-quoted form with escapes, bq the back-quoted one. Input that cannot stand
  // unchanged between back-quotes, such as a line break, a back-quote or an invalid byte, has the
  // double-quoted form in both.
  std::string q;
  std::string bq;
};

TEST(Format, QuotingForms) {
  const QuoteCase cases[] = {
      {"plain", "abc", "\"abc\"", "`abc`"},
      {"empty", "", "\"\"", "``"},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "`a\"b\\c`"},
      {"line break", "a\nb", "\"a\\nb\"", "\"a\\nb\""},
      {"control", std::string("\x01\x7f", 2), "\"\\x01\\x7f\"", "\"\\x01\\x7f\""},
      {"named escapes", "\a\b\f\r\t\v", "\"\\a\\b\\f\\r\\t\\v\"", "`\a\b\f\r\t\v`" /*replaced below*/},
      {"back-quote", "a`b", "\"a`b\"", "\"a`b\""},
      {"unicode printable", "O\xCA\xBBzbek \xD0\xBF", "\"O\xCA\xBBzbek \xD0\xBF\"", "`O\xCA\xBBzbek \xD0\xBF`"},
      {"C1 control", "\xC2\x85", "\"\\u0085\"", "\"\\u0085\""},
      {"line separator", "\xE2\x80\xA8", "\"\\u2028\"", "\"\\u2028\""},
      {"private plane", "\xF3\xB0\x80\x80", "\"\\U000f0000\"", "\"\\U000f0000\""},
      {"invalid byte", "a\xFFz", "\"a\\xffz\"", "\"a\\xffz\""},
      {"truncated sequence", "\xE2\x82", "\"\\xe2\\x82\"", "\"\\xe2\\x82\""},
      {"overlong", "\xC0\xAF", "\"\\xc0\\xaf\"", "\"\\xc0\\xaf\""},
      {"tab alone", "a\tb", "\"a\\tb\"", "`a\tb`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote(c.in), c.q) << c.name;
    // This row's bq is not compared. A tab alone may stay inside back-quotes, but the other
    // control characters in this input may not.
    if (std::string(c.name) == "named escapes") {
      EXPECT_EQ(backquote(c.in), c.q) << c.name;  // control characters force %q
    } else {
      EXPECT_EQ(backquote(c.in), c.bq) << c.name;
    }
  }
}

TEST(Format, Verbs) {
  Error e("boom");
  EXPECT_EQ(strf("%s=%d", "n", 42), "n=42");
  EXPECT_EQ(strf("%v %v %v", -7, true, std::string("x")), "-7 true x");
  EXPECT_EQ(strf("%q", "a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(strf("%#q", "ab"), "`ab`");
  EXPECT_EQ(strf("%#q", "a`b"), "\"a`b\"");
  EXPECT_EQ(strf("%x|%x", 255u, "\x01\xab"), "ff|01ab");
  // The width is a minimum: 0xabc keeps its three digits under %02x, and 1 is filled up to
  // 00000001.
  EXPECT_EQ(strf("0x%08x|%02x|%08x", 0x80040154u, 0xabcu, 1), "0x80040154|abc|00000001");
  EXPECT_EQ(hexText(std::array<uint8_t, 4>{0x00, 0x0f, 0x7f, 0xff}), "000f7fff");
  EXPECT_EQ(strf("100%% %w", e), "100% boom");
  // The largest 64-bit unsigned value; passing through a signed type would print -1.
  EXPECT_EQ(strf("%d", uint64_t{18446744073709551615u}), "18446744073709551615");
  EXPECT_EQ(strf("%d %d"), "%!d(MISSING) %!d(MISSING)");
  EXPECT_EQ(strf("%d", "x"), "%!d(x)");
  EXPECT_EQ(strf("trailing %"), "trailing %");
}

TEST(Format, HexTextReadBack) {
  struct Case {
    const char* in;
    // No value means the text was rejected. The empty text is valid and reads as an empty string,
    // so the two results must stay distinct.
    std::optional<std::string> want;
  } cases[] = {
      {"", std::string()},
      {"000f7fff", std::string("\x00\x0f\x7f\xff", 4)},
      {"0A0b", std::string("\x0a\x0b")},  // either case
      {"abc", std::nullopt},              // odd length
      {"0g", std::nullopt},
      {"0 ", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHexText(c.in), c.want) << c.in;
}

TEST(Format, ErrorfKeepsTheCause) {
  Error inner = Error::system(87);
  Error outer = errorf("step %d: %w", 2, inner);
  EXPECT_EQ(outer.text(), "step 2: " + inner.text());
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), inner.text());
  EXPECT_EQ(outer.systemCode(), 87u);
  // Without %w there is no cause, even though the text is formatted in the same way.
  EXPECT_EQ(errorf("no cause %s", "here").cause(), nullptr);
}

}  // namespace
}  // namespace tv
