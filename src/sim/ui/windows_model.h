// Top-level windows as user32 sees them: title, outer rectangle, shown and
// minimised state, Z order, the foreground window, DPI, and one primary
// monitor with its work area. The Linux window host registers its real
// window here and is told, through its callback, what the program asked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/ui/ui_control.h"

namespace tv::sim::windows {

void* find(std::string_view title);
// Whether the window was visible before; nullopt for an unknown window.
std::optional<bool> show(void* window, int32_t command);
bool setForeground(void* window);
// 0 for an unknown window.
uint32_t dpi(void* window);
std::optional<sys::Rect> rect(void* window);
bool setPos(void* window, void* insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags);
bool exists(void* window);
sys::Rect monitor();
sys::Rect workArea();

void resetDefaults();

}  // namespace tv::sim::windows
