// Writing JSON strings that may sit inside an HTML script: "<", ">" and "&"
// and the line separators U+2028 and U+2029 are escaped, and bytes that are
// not valid UTF-8 become U+FFFD, so writing never fails.
#pragma once

#include <string>
#include <string_view>

namespace tv::json {

// Appends `s` as a quoted JSON string.
void appendString(std::string& out, std::string_view s);

inline std::string quoted(std::string_view s) {
  std::string out;
  appendString(out, s);
  return out;
}

}  // namespace tv::json
