#pragma once
// The user interface page, carried inside the executable.

#include <string>
#include <string_view>

namespace tv::ui {

// The text-table script takes the place of this marker inside the page.
inline constexpr std::string_view kTextTableMarker = "/*__I18N__*/";

// The page document as written, marker included.
std::string_view pageHtml();

// The script that defines the texts of every language.
std::string_view textTable();

// `html` with the first occurrence of the marker replaced by `table`; any
// later occurrence stays as it is. Without a marker `html` comes back unchanged.
std::string withTextTable(std::string_view html, std::string_view table);

// The page ready to show: pageHtml() with the text table in place.
std::string page();

}  // namespace tv::ui
