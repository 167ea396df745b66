// The one process log. Each line is "YYYY/MM/DD hh:mm:ss message" in local
// time, written whole from any thread; without an open file lines are dropped.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "sys/format.h"

namespace tv::log {

// Takes ownership of `file` (closing the previous one); nullptr discards.
void setOutput(std::FILE* file);
bool enabled();

void line(std::string_view message);

template <class... A>
void printf(std::string_view fmt, const A&... args) {
  if (enabled()) line(vformat(fmt, {FmtArg(args)...}));
}

// The line prefix for a given time (exposed for tests).
std::string stamp(std::time_t t);

}  // namespace tv::log
