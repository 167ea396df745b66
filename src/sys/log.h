// The one process log. Each line is "YYYY/MM/DD hh:mm:ss message" in local
// time, written whole from any thread; without an open file lines are dropped.
#pragma once

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "sys/format.h"

namespace tv::log {

// Where whole lines go; written to under the log's own lock.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(std::string_view text) = 0;
};

// Takes ownership of `sink` (ending the previous one); nullptr discards.
void setOutput(std::unique_ptr<Sink> sink);
// The same over a C file, closed with it.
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
