#include "shell/open_url.h"

#include "shell/desktop_shell.h"
#include "shell/process.h"
#include "sys/clipboard.h"
#include "sys/log.h"

namespace tv::shell {
namespace {

constexpr uint32_t kMbOkInformation = sys::kMbOk | sys::kMbIconInformation;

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
  auto copied = sys::setClipboardText(url, owner);
  if (!copied) log::printf("open %s: clipboard: %v", url, copied.error());
  messageBox(linkNotOpenedText(url, copied.has_value()), kMbOkInformation);
}

void openURL(std::string_view url, sys::WindowHandle owner) {
  if (!urlAllowed(url)) return;
  openLink(url, owner);
}

}  // namespace tv::shell
