// Opens web links for the page, but only links of the service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tv::shell {

// The link to open for `url`, rebuilt from its parts (see parseLink), when
// it lies under the service's base URL or the messaging-service link prefix
// (see linkWithin); nothing for any other text.
std::optional<std::string> allowedLink(std::string_view url);

// Opens `url` in the user's default browser, started as the signed-in user
// through the desktop shell. Only when that fails (logged with the step) is
// it opened by this process's own ShellExecuteW, whose failure is ignored.
void openLink(std::string_view url);

// Opens an allowed `url` as openLink does; anything else is ignored without
// a word.
void openURL(std::string_view url);

}  // namespace tv::shell
