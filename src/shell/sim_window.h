// Where the Linux window meets the simulated Windows' window model, so that
// FindWindowW, GetWindowRect and SetWindowPos act on the real window.
#pragma once

#include <string>

namespace tv::shell {

// Registers the GTK window `gtkWindow` under `title`; the simulated window
// handle, or nullptr while the model has no place for it.
void* registerSimWindow(void* gtkWindow, const std::string& title);
// Forgets a handle registerSimWindow gave; nullptr is ignored.
void unregisterSimWindow(void* handle);

}  // namespace tv::shell
