#include "shell/cmdline.h"

#include "api/base_url.h"
#include "sys/format.h"

namespace tv::shell {
namespace {

// Exact spellings only: "yes" or an empty value gives nullopt, which the caller reports as an
// error.
std::optional<bool> parseBool(std::string_view v) {
  for (auto t : {"1", "t", "T", "TRUE", "true", "True"})
    if (v == t) return true;
  for (auto f : {"0", "f", "F", "FALSE", "false", "False"})
    if (v == f) return false;
  return std::nullopt;
}

Cmdline bad(std::string text, std::string_view program, std::string_view defaultApi) {
  return {std::nullopt, 2, text + "\n" + usageText(program, defaultApi)};
}

}  // namespace

std::string usageText(std::string_view program, std::string_view defaultApi) {
  return strf("Usage of %s:\n"
              "  -api string\n"
              "    \tbackend base URL (default %q)\n"
              "  -debug\n"
              "    \tenable WebView2 dev tools\n",
              program, defaultApi);
}

Cmdline parseCommandLine(std::span<const std::string> args, std::string_view program, std::string_view defaultApi) {
  Options o{std::string(defaultApi), false};
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first non-option ends the options
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--"
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=')
      return bad(strf("bad flag syntax: %s", a), program, defaultApi);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> value;
    if (eq != body.npos) value = body.substr(eq + 1);

    if (name == "h" || name == "help") return {std::nullopt, 0, usageText(program, defaultApi)};
    if (name == "debug") {
      if (!value) {
        o.debug = true;
      } else if (auto b = parseBool(*value)) {
        o.debug = *b;
      } else {
        return bad(strf("invalid boolean value %q for -debug: parse error", *value), program, defaultApi);
      }
    } else if (name == "api") {
      if (!value) {
        if (i + 1 >= args.size()) return bad("flag needs an argument: -api", program, defaultApi);
        value = args[++i];
      }
      if (auto s = api::checkBaseURL(*value); !s)
        return bad(strf("invalid value %q for flag -api: %s", *value, s.error().text()), program, defaultApi);
      o.api = std::string(*value);
    } else {
      return bad(strf("flag provided but not defined: -%s", name), program, defaultApi);
    }
  }
  return {o, 0, {}};
}

}  // namespace tv::shell
