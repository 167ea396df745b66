// Opens web links for the page, but only links of the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/winapi.h"

namespace tv::shell {

// The link to open for `url`, rebuilt from its parts (see parseLink), when
// it lies under the service's base URL or the messaging-service link prefix
// (see linkWithin); nothing for any other text.
std::optional<std::string> allowedLink(std::string_view url);

// The box that shows a link the desktop shell could not open, in Uzbek and
// Russian; `copied` says the address is on the clipboard.
std::string linkNotOpenedText(std::string_view url, bool copied);

// Opens `url` in the user's default browser, started as the signed-in user
// through the desktop shell. This process never starts it itself: it runs
// elevated, and so would the handler of the link's scheme, which the user's
// own programs choose. When the desktop shell cannot take the link (logged
// with the step that failed), the address goes to the clipboard, opened for
// `owner` (the window, when there is one), and is shown in a box for the
// user to open.
void openLink(std::string_view url, sys::WindowHandle owner = nullptr);

// Opens an allowed `url` as openLink does; anything else is ignored without
// a word.
void openURL(std::string_view url, sys::WindowHandle owner = nullptr);

}  // namespace tv::shell
