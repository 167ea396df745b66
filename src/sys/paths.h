// File-system paths from and to UTF-8 text on both targets (a plain
// std::string would go through the ANSI code page on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tv::sys {

inline std::filesystem::path pathFromUtf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tv::sys
