// Opening a link as the signed-in user. The program runs elevated, and what
// it starts itself inherits that: a browser that was not running would run
// elevated from then on. The desktop's shell (Explorer) runs as the user,
// unelevated, so the link is handed to it to open.
#pragma once

#include <cstdint>
#include <string_view>

#include "sys/error.h"

namespace tv::shell {

// COM on the calling thread for the object's life. The window thread has a
// single-threaded apartment already: then this only counts up and down
// again. A thread in the multithreaded apartment can make the calls as it
// is, and must not be uninitialised by us.
class ComApartment {
 public:
  ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment();
  // The HRESULT of joining, with a thread already in the multithreaded
  // apartment counted as success.
  int32_t result() const;

 private:
  int32_t hr_;
};

// Has the desktop shell open `url` with the verb "open", no parameters, no
// folder and SW_SHOWNORMAL. The error names the step that failed and its
// HRESULT: the class not registered or its server not starting (Explorer is
// not the shell or not running), no desktop window, an interface refused.
// Works on any thread: COM is initialised for the call when the thread has
// not done so (and kept as it was when it has).
Status openThroughDesktopShell(std::string_view url);

}  // namespace tv::shell
