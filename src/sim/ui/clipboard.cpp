// user32's clipboard: one per machine, open to one thread at a time, holding
// global memory blocks by format; what SetClipboardData is given is the
// system's from then on, freed when the clipboard is next emptied. Another
// program holding it open (control::holdClipboard) makes OpenClipboard fail
// as it does on Windows.
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/base/global_memory.h"
#include "sim/base/lasterror.h"
#include "sim/gate.h"
#include "sim/ui/ui_control.h"
#include "sim/ui/windows_model.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

struct Clipboard {
  std::mutex mu;
  std::optional<std::thread::id> openBy;
  bool heldElsewhere = false;
  std::map<uint32_t, void*> data;  // format -> global block
};

Clipboard& clipboard() {
  static Clipboard c;
  return c;
}

bool openHere(const Clipboard& c) { return c.openBy == std::this_thread::get_id(); }

void emptyLocked(Clipboard& c) {
  for (auto& [format, block] : c.data) freeGlobalBlock(block);
  c.data.clear();
}

int32_t openClipboard(void* owner) {
  if (owner && !windows::exists(owner)) {
    setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  if (c.heldElsewhere || (c.openBy && !openHere(c))) {
    setLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  c.openBy = std::this_thread::get_id();
  return 1;
}

int32_t emptyClipboard() {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  if (!openHere(c)) {
    setLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  emptyLocked(c);
  return 1;
}

void* setClipboardData(uint32_t format, void* block) {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  if (!openHere(c)) {
    setLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // A NULL block asks for rendering later, through the owner window's
  // messages, which the model does not have.
  if (format == 0 || !block || !globalBlockExists(block)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto& slot = c.data[format];
  if (slot && slot != block) freeGlobalBlock(slot);
  slot = block;
  return block;
}

int32_t closeClipboard() {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  if (!openHere(c)) {
    setLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  c.openBy.reset();
  return 1;
}

}  // namespace

void resetClipboardDefaults() {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  emptyLocked(c);
  c.openBy.reset();
  c.heldElsewhere = false;
}

void installClipboard() {
  addProcs("user32.dll", {
                             entry<"OpenClipboard", &openClipboard>(),
                             entry<"EmptyClipboard", &emptyClipboard>(),
                             entry<"SetClipboardData", &setClipboardData>(),
                             entry<"CloseClipboard", &closeClipboard>(),
                         });
}

namespace control {

void holdClipboard(bool held) {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  c.heldElsewhere = held;
}

std::optional<std::string> clipboardText() {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  auto it = c.data.find(sys::kCfUnicodeText);
  if (it == c.data.end() || !it->second) return std::nullopt;
  auto text = globalBlockText(it->second);
  if (!text) return std::nullopt;
  return utf8::fromUtf16(*text);
}

bool clipboardOpen() {
  auto& c = clipboard();
  std::lock_guard lock(c.mu);
  return c.openBy.has_value();
}

}  // namespace control
}  // namespace tv::sim
