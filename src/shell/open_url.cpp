/*
 * Opens a web link in the user's browser, or shows it in a box when that cannot be done. openURL
 * lets through only what allowedLink accepts and passes on the rebuilt text, never the caller's
 * own. openLink makes no such check, so text that comes from the page must enter through openURL.
 */
#include "shell/open_url.h"

#include "shell/desktop_shell.h"
#include "shell/link_url.h"
#include "shell/process.h"
#include "sys/clipboard.h"
#include "sys/log.h"

namespace tv::shell {
namespace {

constexpr uint32_t kMbOkInformation = sys::kMbOk | sys::kMbIconInformation;

}  // namespace

std::optional<std::string> allowedLink(std::string_view url) {
  // The settings are links of the same form; one that is not allows nothing.
  static const Result<Link> kBases[] = {parseLink(TAVRIN_API_URL), parseLink(TAVRIN_MESSENGER_PREFIX)};
  auto link = parseLink(url);
  if (!link) return std::nullopt;
  for (const auto& base : kBases)
    if (base && linkWithin(*link, *base)) return link->text();
  return std::nullopt;
}

std::string linkNotOpenedText(std::string_view url, bool copied) {
  std::string text = "Havolani ochib bo'lmadi. Uni brauzerda o'zingiz oching.";
  if (copied) text += " Manzil almashish buferiga nusxalandi.";
  text += "\n\nНе удалось открыть ссылку. Откройте её в браузере сами.";
  if (copied) text += " Адрес скопирован в буфер обмена.";
  text += "\n\n";
  text += url;
  return text;
}

void openLink(std::string_view url, sys::WindowHandle owner) {
  auto viaDesktop = openThroughDesktopShell(url);
  if (viaDesktop) return;
  log::printf("open %s: %v; showing it instead", url, viaDesktop.error());
  // The copy comes before the box because the text must say whether the address is on the
  // clipboard; a failed copy is logged and only drops that sentence.
  auto copied = sys::setClipboardText(url, owner);
  if (!copied) log::printf("open %s: clipboard: %v", url, copied.error());
  messageBox(linkNotOpenedText(url, copied.has_value()), kMbOkInformation);
}

void openURL(std::string_view url, sys::WindowHandle owner) {
  // What the shell gets is the link rebuilt from its checked parts.
  if (auto link = allowedLink(url)) openLink(*link, owner);
}

}  // namespace tv::shell
