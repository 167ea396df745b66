/*
 * Serves the user interface page from byte arrays linked into the program. pageHtml() and
 * textTable() are views into those arrays, while page() builds a new string on each call.
 */
#include "ui/page.h"

#include <cstddef>

namespace tv::ui {
namespace embedded {
extern const unsigned char kPageHtml[];
extern const std::size_t kPageHtmlSize;
extern const unsigned char kTextTable[];
extern const std::size_t kTextTableSize;
}  // namespace embedded

namespace {
std::string_view view(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
}  // namespace

std::string_view pageHtml() { return view(embedded::kPageHtml, embedded::kPageHtmlSize); }

std::string_view textTable() { return view(embedded::kTextTable, embedded::kTextTableSize); }

std::string withTextTable(std::string_view html, std::string_view table) {
  const auto at = html.find(kTextTableMarker);
  if (at == std::string_view::npos) return std::string(html);
  std::string out;
  // Cannot go below zero, as the marker was found in html. With 14 characters of html, the 12 of
  // the marker and a table of 3, it reserves 5.
  out.reserve(html.size() - kTextTableMarker.size() + table.size());
  out.append(html.substr(0, at));
  out.append(table);
  out.append(html.substr(at + kTextTableMarker.size()));
  return out;
}

std::string page() { return withTextTable(pageHtml(), textTable()); }

}  // namespace tv::ui
