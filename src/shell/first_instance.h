// Bringing the running instance forward, when a second start finds one. Its
// window is found by our window class, and raised only when an elevated
// process running our own executable owns it: a window of another program,
// whatever its class or title, is never restored or made the foreground
// (it could ask for the access code in our name).
#pragma once

#include <string>

#include "sys/error.h"
#include "sys/winapi.h"

namespace tv::shell {

// The image (full path) the process behind `process` runs.
Result<std::u16string> processImage(void* process);

// Whether `window` is a window of an elevated process running `image`
// (compared as Windows compares paths, without regard to case); the error
// says why not.
Status ownedByElevatedImage(sys::WindowHandle window, const std::u16string& image);

// Restores and raises the first window of our class that is the running
// instance's; each other window of the class is passed over with a log
// line. Whether one was raised.
bool raiseRunningInstance();

}  // namespace tv::shell
