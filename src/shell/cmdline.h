// The command line: single-dash options, a value after a blank or "=".
//   -api string   backend base URL (https://, or http:// to this computer)
//   -debug        enable WebView2 dev tools
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv::shell {

struct Options {
  std::string api;
  bool debug = false;
};

struct Cmdline {
  std::optional<Options> options;  // set when the program should run
  int exitCode = 0;                // otherwise: 0 for help, 2 for a bad command line
  std::string errorText;           // what goes to standard error
};

// `args` without the program name.
Cmdline parseCommandLine(std::span<const std::string> args, std::string_view program, std::string_view defaultApi);

std::string usageText(std::string_view program, std::string_view defaultApi);

}  // namespace tv::shell
