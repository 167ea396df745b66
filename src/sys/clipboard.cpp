#include "sys/clipboard.h"

#include <cstring>

#include "sys/format.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"

namespace tv::sys {
namespace {

Proc<int32_t(void*)> kOpenClipboard("user32.dll", "OpenClipboard");
Proc<int32_t()> kEmptyClipboard("user32.dll", "EmptyClipboard");
Proc<void*(uint32_t, void*)> kSetClipboardData("user32.dll", "SetClipboardData");
Proc<int32_t()> kCloseClipboard("user32.dll", "CloseClipboard");
Proc<void*(uint32_t, size_t)> kGlobalAlloc("kernel32.dll", "GlobalAlloc");
Proc<void*(void*)> kGlobalLock("kernel32.dll", "GlobalLock");
Proc<int32_t(void*)> kGlobalUnlock("kernel32.dll", "GlobalUnlock");
Proc<void*(void*)> kGlobalFree("kernel32.dll", "GlobalFree");

Error stepError(std::string_view step, uint32_t code) { return errorf("%s: %w", step, Error::system(code)); }

// A movable block holding the text and its terminating zero, unlocked, or
// nullptr with the step that failed.
Result<void*> globalText(const std::u16string& text) {
  auto le = lastError();
  size_t bytes = (text.size() + 1) * sizeof(char16_t);
  void* block = kGlobalAlloc(kGmemMoveable, bytes);
  if (!block) return fail(stepError("GlobalAlloc", le.get()));
  void* p = kGlobalLock(block);
  if (!p) {
    uint32_t code = le.get();
    kGlobalFree(block);
    return fail(stepError("GlobalLock", code));
  }
  std::memcpy(p, text.c_str(), bytes);
  kGlobalUnlock(block);  // 0 with NO_ERROR: unlocked, as it must be
  return block;
}

}  // namespace

Status setClipboardText(std::string_view text, WindowHandle owner) {
  // The text ends at its first zero character, as the reader of the data
  // will take it.
  auto wide = utf8::toUtf16(text.substr(0, text.find('\0')));
  auto le = lastError();
  if (!kOpenClipboard(owner)) return fail(stepError("OpenClipboard", le.get()));
  Status result = [&]() -> Status {
    if (!kEmptyClipboard()) return fail(stepError("EmptyClipboard", le.get()));
    auto block = globalText(wide);
    if (!block) return fail(block.error());
    if (!kSetClipboardData(kCfUnicodeText, *block)) {
      uint32_t code = le.get();
      kGlobalFree(*block);  // still ours: the system takes it only on success
      return fail(stepError("SetClipboardData", code));
    }
    return {};
  }();
  kCloseClipboard();
  return result;
}

}  // namespace tv::sys
