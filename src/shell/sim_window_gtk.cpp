#include "shell/sim_window.h"

namespace tv::shell {

// HOOK(sim window model): the simulated user32 does not model windows yet;
// once it does, register the window here (title, rectangle, and callbacks
// that move, size, show and raise it) and return its handle.
void* registerSimWindow(void*, const std::string&) { return nullptr; }

void unregisterSimWindow(void*) {}

}  // namespace tv::shell
