#include "shell/open_url.h"

#include <string>

#include "sys/seam.h"
#include "sys/utf8.h"

namespace tv::shell {
namespace {

constexpr int32_t kSwShowNormal = 1;

const sys::Proc<void*(void*, const char16_t*, const char16_t*, const char16_t*, const char16_t*, int32_t)>
    kShellExecuteW("shell32.dll", "ShellExecuteW");

}  // namespace

bool urlUnder(std::string_view url, std::string_view prefix) {
  // A bare text prefix would let "https://tavrin.example.evil.com" pass for
  // "https://tavrin.example", so the match must end at a boundary.
  if (prefix.empty() || !url.starts_with(prefix)) return false;
  if (url.size() == prefix.size() || prefix.back() == '/') return true;
  char next = url[prefix.size()];
  return next == '/' || next == '?' || next == '#';
}

bool urlAllowed(std::string_view url) { return urlUnder(url, TAVRIN_API_URL) || urlUnder(url, TAVRIN_MESSENGER_PREFIX); }

void openURL(std::string_view url) {
  if (!urlAllowed(url)) return;
  std::u16string file = utf8::toUtf16(url);
  kShellExecuteW(nullptr, u"open", file.c_str(), nullptr, nullptr, kSwShowNormal);
}

}  // namespace tv::shell
