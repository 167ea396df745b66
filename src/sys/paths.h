// File-system paths as UTF-8 text on both targets (a plain std::string would
// go through the ANSI code page on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tv::sys {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// `dir` and `name` joined with one separator (Windows takes "/" as one too);
// an empty `dir` gives `name`.
inline std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != kPathSeparator && out.back() != '/') out += kPathSeparator;
  out.append(name);
  return out;
}

inline std::filesystem::path pathFromUtf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string pathToUtf8(const std::filesystem::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tv::sys
