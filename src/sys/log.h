// The one process log. Each line is "YYYY/MM/DD hh:mm:ss message" in local
// time, written whole from any thread; without an open file lines are dropped.
#pragma once

#include <cstddef>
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

// The most of a message one entry keeps, in bytes of its written form.
inline constexpr size_t kMaxEntry = 4096;

// A message as its entry shows it (exposed for tests). Messages carry texts
// from the backend and the system as they came, so every entry is made one
// line of visible text: control characters and line or paragraph
// separators are escaped (\n, \r, \t, \x1b, \u0085, \u2028), as is each
// byte that is not valid UTF-8 (\xff); other text stays as it is. Past
// kMaxEntry bytes the message is cut on a character boundary and the entry
// ends with " [cut N bytes]". Backslashes stay as they are (paths read as
// paths): an escape is text, it cannot break the line.
std::string clean(std::string_view message);

}  // namespace tv::log
