// Top-level windows as user32 sees them: title, outer rectangle, shown and
// minimised state, Z order, the foreground window, DPI, and one primary
// monitor with its work area. The Linux window host registers its real
// window here and is told, through its callback, what the program asked.
// Windows are system-wide: a window of another process of the same sim root
// is found by its title, and what is asked of it is done by its owner (see
// window_records.h and window_messages.h). Z order and the foreground window
// are each process's own; this process's windows are found before others'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/ui/ui_control.h"
#include "sys/error.h"

namespace tv::sim::windows {

// An unknown window fails with ERROR_INVALID_WINDOW_HANDLE, another
// process's window whose owner does not answer with ERROR_TIMEOUT.
//
// The next top-level window after `after` (from the first when nullptr)
// whose class and title match those given (nullopt: any), each without
// regard to case; nullptr when there is none. An `after` that is no window
// fails.
Result<void*> find(const std::optional<std::string>& className, const std::optional<std::string>& title,
                   void* after = nullptr);
// The process and thread that made the window.
struct Owner {
  uint32_t process = 0;
  uint32_t thread = 0;
};
Result<Owner> owner(void* window);
// Whether the window was visible before. For another process's window
// ShowWindow waits for its owner as long as it takes (a hung owner holds
// the caller), ShowWindowAsync only queues the request (`async`), and then
// what it returns says only that the request was queued.
Result<bool> show(void* window, int32_t command, bool async = false);
// Refused with ERROR_ACCESS_DENIED unless this process may take the
// foreground (mayTakeForeground); the window's owner is not waited for.
Status setForeground(void* window);
Result<uint32_t> dpi(void* window);
Result<sys::Rect> rect(void* window);
Status setPos(void* window, void* insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool exists(void* window);
// Whether this process has the foreground window, and so may pass the right
// to take the foreground on.
bool ownsForeground();
// The foreground lock: a process may set the foreground window when it has
// the foreground itself, or when it was given the right (control.h's
// setForegroundRight: it was started by the foreground process, received
// the last input, or was allowed by AllowSetForegroundWindow). Another
// process always holds the foreground otherwise: the simulation keeps no
// system-wide foreground to find it free.
bool mayTakeForeground();
sys::Rect monitor();
sys::Rect workArea();

void resetDefaults();

}  // namespace tv::sim::windows
