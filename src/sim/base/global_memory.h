// kernel32's global memory: movable blocks known by a handle, reached through
// GlobalLock, as the clipboard takes them. A block handed to the clipboard is
// the system's from then on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tv::sim {

// Whether `handle` is a live global block.
bool globalBlockExists(void* handle);
// The block's UTF-16 text up to its first zero (or its end); nullopt for an
// unknown handle.
std::optional<std::u16string> globalBlockText(void* handle);
// Frees a block the system owns (the clipboard's, when it is emptied).
void freeGlobalBlock(void* handle);

}  // namespace tv::sim
