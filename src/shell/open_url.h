// Opens web links for the page, but only links of the service.
#pragma once

#include <string_view>

namespace tv::shell {

// Whether `url` is `prefix` itself or continues it at a boundary ("/", "?"
// or "#"; a prefix that ends in "/" is its own boundary). Exact bytes, same
// case. An empty prefix allows nothing.
bool urlUnder(std::string_view url, std::string_view prefix);

// Whether the page may open `url`: under the service's base URL or the
// messaging-service link prefix.
bool urlAllowed(std::string_view url);

// Opens `url` in the user's default browser, started as the signed-in user
// through the desktop shell. Only when that fails (logged with the step) is
// it opened by this process's own ShellExecuteW, whose failure is ignored.
void openLink(std::string_view url);

// Opens an allowed `url` as openLink does; anything else is ignored without
// a word.
void openURL(std::string_view url);

}  // namespace tv::shell
