/*
 * Checks the page built into the program against its source files and the base URL of the build.
 * The embedded page carries its style and script inline and a single marker, and page() puts the
 * text table in the marker's place. The tests look at the page before that step, at the
 * replacement alone and at the assembled result.
 */
#include "ui/page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using tv::ui::kTextTableMarker;

// Binary mode leaves line ends as they are, since the embedded page is compared byte for byte.
std::string readSource(const std::string& name) {
  std::ifstream in(std::string(TV_UI_SOURCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Page, EmbeddedPageJoinsItsThreeSources) {
  const std::string html(tv::ui::pageHtml());
  EXPECT_NE(html.find("<style>\n" + readSource("page.css") + "</style>"), std::string::npos);
  EXPECT_NE(html.find("<script>\n" + readSource("page.js") + "</script>"), std::string::npos);
  for (const char* left : {"href=\"page.css\"", "src=\"page.js\"", "@TAVRIN_API_URL@"})
    EXPECT_EQ(html.find(left), std::string::npos) << left;
  EXPECT_EQ(tv::ui::textTable(), readSource("i18n.js"));
}

// The page's links name the base URL this build opens (the shell refuses any
// other), whatever TAVRIN_API_URL the build was given.
TEST(Page, LinksNameTheBuildsBaseUrl) {
  // The URL as it must stand inside an HTML attribute: "?a=1&b=2" becomes "?a=1&amp;b=2".
  std::string want;
  for (char c : std::string(TV_API_URL)) {
    switch (c) {
      case '&': want += "&amp;"; break;
      case '"': want += "&quot;"; break;
      case '<': want += "&lt;"; break;
      case '>': want += "&gt;"; break;
      default: want += c;
    }
  }
  const std::string html(tv::ui::pageHtml());
  const std::string attr = "data-open=\"";
  int links = 0;
  for (auto at = html.find(attr); at != std::string::npos; at = html.find(attr, at + 1)) {
    const auto start = at + attr.size();
    // The value runs to the next quote; a quote within the URL would stand there as &quot; and
    // cannot end it early.
    EXPECT_EQ(html.substr(start, html.find('"', start) - start), want);
    ++links;
  }
  EXPECT_EQ(links, 3);  // the sign-in screen's link, the renew pill, the website row
}

struct ReplaceCase {
  std::string html, table, want;
};

TEST(Page, ReplacesOnlyTheFirstMarker) {
  const std::string m(kTextTableMarker);
  // An empty table still removes the marker. The table goes in as it is: "$&" has no special
  // meaning, and a marker inside the table is not replaced in turn.
  const ReplaceCase cases[] = {
      {"<script>" + m + "</script>", "T", "<script>T</script>"},
      {m + "|" + m, "T", "T|" + m},
      {"a" + m + "b" + m + "c", "", "ab" + m + "c"},
      {"no marker here", "T", "no marker here"},
      {"", "T", ""},
      {"/*__I18N__", "T", "/*__I18N__"},
      {m, "$& $1 " + m, "$& $1 " + m},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::ui::withTextTable(c.html, c.table), c.want) << c.html;
}

TEST(Page, AssembledPageCarriesTheTableInItsFirstScript) {
  const std::string html(tv::ui::pageHtml());
  const std::string page = tv::ui::page();
  ASSERT_NE(html.find(kTextTableMarker), std::string::npos);
  EXPECT_EQ(html.find(kTextTableMarker, html.find(kTextTableMarker) + 1), std::string::npos) << "marker appears twice";
  EXPECT_EQ(page.find(kTextTableMarker), std::string::npos);
  // The sizes add up only if nothing but the marker was exchanged for the table.
  EXPECT_EQ(page.size(), html.size() - kTextTableMarker.size() + tv::ui::textTable().size());

  const auto firstScript = page.find("<script>");
  ASSERT_NE(firstScript, std::string::npos);
  // 8 is the length of "<script>", so the table must begin right after the tag.
  EXPECT_EQ(page.compare(firstScript + 8, tv::ui::textTable().size(), tv::ui::textTable()), 0);
  // The table must not be able to end its own script element early.
  EXPECT_EQ(std::string(tv::ui::textTable()).find("</script"), std::string::npos);
  EXPECT_NE(std::string(tv::ui::textTable()).find("window.I18N"), std::string::npos);
}

}  // namespace
