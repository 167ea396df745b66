// Where the Linux window meets the simulated Windows' window model, so that
// FindWindowW, GetWindowRect and SetWindowPos act on the real window.
#pragma once

#include <cstdint>
#include <string>

namespace tv::shell {

// Registers the GTK window `gtkWindow` under `title`; the simulated window
// handle, or nullptr while the model has no place for it.
void* registerSimWindow(void* gtkWindow, const std::string& title);
// Tells the model the window's new client size at once (the real window
// follows when the display server has resized it).
void simWindowResized(void* handle, int32_t clientWidth, int32_t clientHeight);
// Forgets a handle registerSimWindow gave; nullptr is ignored.
void unregisterSimWindow(void* handle);

}  // namespace tv::shell
