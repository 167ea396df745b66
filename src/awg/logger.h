// The device's logger: a verbose sink and an error sink, each taking a
// finished line. Either may be empty, which discards.
#pragma once

#include <functional>
#include <string>

#include "sys/format.h"

namespace tv::awg {

struct Logger {
  std::function<void(const std::string&)> verbose, error;

  template <class... A>
  void verbosef(std::string_view fmt, const A&... args) const {
    if (verbose) verbose(vformat(fmt, {FmtArg(args)...}));
  }
  template <class... A>
  void errorf(std::string_view fmt, const A&... args) const {
    if (error) error(vformat(fmt, {FmtArg(args)...}));
  }
};

}  // namespace tv::awg
