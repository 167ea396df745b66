// Handles, the process token, named mutexes and the clocks.
#include <algorithm>
#include <cstddef>

#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

Proc<int32_t(void*)> kCloseHandle("kernel32.dll", "CloseHandle");
Proc<void*()> kGetCurrentProcess("kernel32.dll", "GetCurrentProcess");
Proc<int32_t(void*, uint32_t, void**)> kOpenProcessToken("advapi32.dll", "OpenProcessToken");
Proc<int32_t(void*, uint32_t, void*, uint32_t, uint32_t*)> kGetTokenInformation("advapi32.dll",
                                                                                "GetTokenInformation");
Proc<void*(void*, int32_t, const char16_t*)> kCreateMutexW("kernel32.dll", "CreateMutexW");
Proc<uint64_t()> kGetTickCount64("kernel32.dll", "GetTickCount64");
Proc<int32_t(uint32_t)> kSetDefaultDllDirectories("kernel32.dll", "SetDefaultDllDirectories");
Proc<void(FileTime*)> kGetSystemTimePreciseAsFileTime("kernel32.dll", "GetSystemTimePreciseAsFileTime");

}  // namespace

// Limits the process's default DLL search to System32. Libraries loaded before the call are not
// affected, so it belongs early in the start-up.
Status restrictDllSearch() {
  auto le = lastError();
  // Missing only on a Windows 7 without KB2533623, which we do not support:
  // a value, so that the start-up stops with its own box rather than the
  // seam's abort (no fatal handler is in place yet).
  auto fn = kSetDefaultDllDirectories.find();
  if (!fn) return fail(fn.error());
  if (!(*fn)(kLoadLibrarySearchSystem32)) return failSystem(le.get());
  return {};
}

Status closeHandle(void* handle) {
  auto le = lastError();
  auto fn = kCloseHandle.get();
  if (!fn(handle)) return failSystem(le.get());
  return {};
}

Result<UniqueHandle> openProcessToken(uint32_t access) {
  auto le = lastError();
  auto open = kOpenProcessToken.get();
  void* token = nullptr;
  // GetCurrentProcess returns a pseudo handle that needs no closing; the token is a real handle,
  // and so goes into a UniqueHandle.
  if (!open(kGetCurrentProcess(), access, &token)) return failSystem(le.get());
  return UniqueHandle(token);
}

// The span points into words_, so it must not outlive this object. A record too short for its
// head, or a count larger than the bytes held, gives an empty span.
std::span<const SidAndAttributes> TokenInformation::groups() const {
  constexpr size_t head = offsetof(TokenGroups, Groups);
  if (size_ < head) return {};
  const auto* rec = reinterpret_cast<const TokenGroups*>(words_.data());
  // Dividing the room left avoids the overflow that multiplying the count could bring. With a head
  // of 8 bytes and entries of 16, a size of 40 has room for two, so a count of 3 is refused.
  if (rec->GroupCount > (size_ - head) / sizeof(SidAndAttributes)) return {};
  return {rec->Groups, rec->GroupCount};
}

Result<TokenInformation> getTokenInformation(void* token, uint32_t infoClass) {
  auto le = lastError();
  auto fn = kGetTokenInformation.get();
  TokenInformation info;
  // The buffer is made of 64-bit words so that records holding pointers are aligned in it; it
  // starts at 64 bytes.
  info.words_.resize(8);
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint32_t size = static_cast<uint32_t>(info.words_.size() * sizeof(uint64_t));
    uint32_t needed = 0;
    if (fn(token, infoClass, info.words_.data(), size, &needed)) {
      // Never more than the buffer holds, since groups() relies on size_ as its bound.
      info.size_ = std::min(needed, size);
      return info;
    }
    uint32_t code = le.get();
    if ((code != ERROR_INSUFFICIENT_BUFFER && code != ERROR_MORE_DATA) || needed <= size) return failSystem(code);
    // Rounded up to whole words: 100 bytes needed become 13 words, or 104 bytes.
    info.words_.resize((needed + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  }
  return failSystem(ERROR_INSUFFICIENT_BUFFER);
}

// A failure to open or query the token also gives false, so the caller cannot tell it from a
// process that is not elevated.
bool isProcessElevated() {
  auto token = openProcessToken(kTokenQuery);
  if (!token) return false;
  auto info = getTokenInformation(token->get(), kTokenElevation);
  if (!info) return false;
  const auto* e = info->as<TokenElevation>();
  return e && e->TokenIsElevated != 0;
}

Result<NamedMutex> createMutex(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return failSystem(ERROR_INVALID_NAME);
  auto wide = utf8::toUtf16(name);
  auto le = lastError();
  auto fn = kCreateMutexW.get();
  // CreateMutexW also succeeds when the name exists and tells so only through the last error, so
  // that is cleared before the call and read straight after it.
  le.set(ERROR_SUCCESS);
  // The 0 means that the caller does not own the mutex yet; an empty name makes an unnamed one.
  void* h = fn(nullptr, 0, name.empty() ? nullptr : wide.c_str());
  uint32_t code = le.get();
  if (!h) return failSystem(code ? code : ERROR_INVALID_HANDLE);
  NamedMutex m;
  m.handle = UniqueHandle(h);
  m.alreadyExists = code == ERROR_ALREADY_EXISTS;
  return m;
}

uint64_t getTickCount64() { return kGetTickCount64(); }

int64_t systemTimeUnixNs() {
  constexpr uint64_t kUnixEpoch = 116444736000000000;  // 1970-01-01 in FILETIME units
  FileTime t{};
  kGetSystemTimePreciseAsFileTime(&t);
  // FILETIME counts steps of 100 ns. The subtraction is signed, so a clock set before 1970 gives a
  // negative time.
  return (static_cast<int64_t>(t.count()) - static_cast<int64_t>(kUnixEpoch)) * 100;
}

}  // namespace tv::sys
