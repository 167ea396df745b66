#include "shell/open_url.h"

#include "sys/winapi.h"

namespace tv::shell {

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
  (void)sys::shellExecuteOpen(url);  // the shell's failure is not the page's business
}

}  // namespace tv::shell
