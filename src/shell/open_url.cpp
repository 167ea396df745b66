#include "shell/open_url.h"

#include "shell/desktop_shell.h"
#include "sys/log.h"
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

void openLink(std::string_view url) {
  ComApartment com;  // for the fallback too: shell extensions may take part in it
  auto viaDesktop = openThroughDesktopShell(url);
  if (viaDesktop) return;
  // A browser started from here runs elevated, but a link that opens that
  // way is better than none. The link is a service link: no secret.
  log::printf("open %s: %v; opening it from this process instead", url, viaDesktop.error());
  (void)sys::shellExecuteOpen(url);  // the shell's failure is not the page's business
}

void openURL(std::string_view url) {
  if (!urlAllowed(url)) return;
  openLink(url);
}

}  // namespace tv::shell
