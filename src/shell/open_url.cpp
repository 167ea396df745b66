#include "shell/open_url.h"

#include "shell/desktop_shell.h"
#include "shell/link_url.h"
#include "sys/log.h"
#include "sys/winapi.h"

namespace tv::shell {

std::optional<std::string> allowedLink(std::string_view url) {
  // The settings are links of the same form; one that is not allows nothing.
  static const Result<Link> kBases[] = {parseLink(TAVRIN_API_URL), parseLink(TAVRIN_MESSENGER_PREFIX)};
  auto link = parseLink(url);
  if (!link) return std::nullopt;
  for (const auto& base : kBases)
    if (base && linkWithin(*link, *base)) return link->text();
  return std::nullopt;
}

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
  // What the shell gets is the link rebuilt from its checked parts.
  if (auto link = allowedLink(url)) openLink(*link);
}

}  // namespace tv::shell
