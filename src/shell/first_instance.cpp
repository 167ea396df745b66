/*
 * Walks the top-level windows of one window class and brings forward the first that an elevated
 * process running this same executable owns. raiseRunningInstance learns its own image path once,
 * then puts each candidate through ownedByElevatedImage, which goes from window to process id to
 * process handle and asks processImage and elevated about that handle. A failed check passes the
 * window over and the search goes on; without our own path there is no search at all.
 */
#include "shell/first_instance.h"

#include "shell/window_class.h"
#include "sys/format.h"
#include "sys/instance_values.h"
#include "sys/lasterror.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::shell {
namespace {

sys::Proc<void*(void*, void*, const char16_t*, const char16_t*)> kFindWindowExW("user32.dll", "FindWindowExW");
sys::Proc<uint32_t(void*, uint32_t*)> kGetWindowThreadProcessId("user32.dll", "GetWindowThreadProcessId");
sys::Proc<void*()> kGetCurrentProcess("kernel32.dll", "GetCurrentProcess");
sys::Proc<void*(uint32_t, int32_t, uint32_t)> kOpenProcess("kernel32.dll", "OpenProcess");
sys::Proc<int32_t(void*, uint32_t, char16_t*, uint32_t*)> kQueryFullProcessImageNameW("kernel32.dll",
                                                                                       "QueryFullProcessImageNameW");
sys::Proc<int32_t(const char16_t*, int32_t, const char16_t*, int32_t, int32_t)> kCompareStringOrdinal(
    "kernel32.dll", "CompareStringOrdinal");
sys::Proc<int32_t(void*, uint32_t, void**)> kOpenProcessToken("advapi32.dll", "OpenProcessToken");

// More windows of our class than this are not looked at: a program that
// makes thousands only delays nothing.
constexpr int kMaxCandidates = 64;
constexpr uint32_t kLongestPath = 32768;  // characters, the longest a Windows path can be

Error stepError(std::string_view step, uint32_t code) { return errorf("%s: %w", step, Error::system(code)); }

// A call that fails comes back as an error, not as false, so the caller's log line tells the two
// apart; a null from as() counts as not elevated.
Result<bool> elevated(void* process) {
  auto le = sys::lastError();
  void* token = nullptr;
  if (!kOpenProcessToken(process, sys::kTokenQuery, &token)) return fail(stepError("OpenProcessToken", le.get()));
  sys::UniqueHandle owned(token);
  auto info = sys::getTokenInformation(token, sys::kTokenElevation);
  if (!info) return fail(errorf("GetTokenInformation(TokenElevation): %w", info.error()));
  const auto* e = info->as<sys::TokenElevation>();
  return e && e->TokenIsElevated != 0;
}

std::string hex(const void* p) { return strf("0x%x", static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p))); }

}  // namespace

Result<std::u16string> processImage(void* process) {
  auto le = sys::lastError();
  // The buffer doubles from 260 characters to 520, 1040 and so on, up to 33280, the first size
  // past kLongestPath; if that is still too small, the error is returned and the loop ends.
  for (uint32_t capacity = 260;; capacity *= 2) {
    std::u16string buffer(capacity, u'\0');
    // Capacity on the way in, the path's length without the terminating null on the way out: hence
    // set anew each round.
    uint32_t size = capacity;
    if (kQueryFullProcessImageNameW(process, 0, buffer.data(), &size)) {
      buffer.resize(size);
      return buffer;
    }
    uint32_t code = le.get();
    if (code != ERROR_INSUFFICIENT_BUFFER || capacity >= kLongestPath)
      return fail(stepError("QueryFullProcessImageNameW", code));
  }
}

Status ownedByElevatedImage(sys::WindowHandle window, const std::u16string& image) {
  auto le = sys::lastError();
  uint32_t pid = 0;
  if (!kGetWindowThreadProcessId(window, &pid)) return fail(stepError("GetWindowThreadProcessId", le.get()));
  // This one handle answers both questions below, and while it is open the process id cannot pass
  // to another process.
  void* process = kOpenProcess(sys::kProcessQueryLimitedInformation, 0, pid);
  if (!process) return fail(stepError(strf("OpenProcess(%d)", pid), le.get()));
  sys::UniqueHandle owned(process);
  auto theirs = processImage(process);
  if (!theirs) return fail(errorf("process %d: %w", pid, theirs.error()));
  // A comparison that fails returns 0, which is not kCstrEqual either, so the window is refused.
  int32_t same = kCompareStringOrdinal(theirs->c_str(), -1, image.c_str(), -1, 1);
  if (same != sys::kCstrEqual)
    return fail(Error(strf("process %d runs %q, not this program", pid, utf8::fromUtf16(*theirs))));
  auto isElevated = elevated(process);
  if (!isElevated) return fail(errorf("process %d: %w", pid, isElevated.error()));
  if (!*isElevated) return fail(Error(strf("process %d is not elevated", pid)));
  return {};
}

bool raiseRunningInstance() {
  auto ours = processImage(kGetCurrentProcess());
  if (!ours) {
    log::printf("single instance: our own image: %v; no window raised", ours.error());
    return false;
  }
  void* window = nullptr;
  for (int i = 0; i < kMaxCandidates; ++i) {
    // Each search resumes after the window found last, with null starting at the first; the null
    // parent keeps it to top-level windows and the null title accepts any.
    window = kFindWindowExW(nullptr, window, kWindowClassName, nullptr);
    if (!window) break;
    if (auto s = ownedByElevatedImage(window, *ours); !s) {
      log::printf("single instance: window %s passed over: %v", hex(window), s.error());
      continue;
    }
    // Another process's window: ShowWindow would wait for its thread for as
    // long as that thread hangs, and this start with it.
    if (auto s = sys::showWindowAsync(window, sys::kSwRestore); !s) {
      log::printf("single instance: window %s could not be restored: %v", hex(window), s.error());
      return false;
    }
    // Refused under the foreground lock (this start was not given the
    // right): Windows flashes the window's taskbar button instead.
    if (auto s = sys::setForegroundWindow(window); !s)
      log::printf("single instance: window %s restored but not brought to the front: %v", hex(window), s.error());
    return true;
  }
  log::line("single instance: no window of the running instance to raise");
  return false;
}

}  // namespace tv::shell
