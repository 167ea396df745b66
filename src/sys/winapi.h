// Wrappers of the general Windows functions the program calls: environment,
// known folders, interface language, host name, process token, named mutex,
// message box, shell, tick count and top-level windows. Every call goes
// through the seam, so the same code runs against the real Windows and the
// simulation. A failed call gives the system error Windows reported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sys/error.h"
#include "sys/winapi_types.h"

namespace tv::sys {

// ---- environment -------------------------------------------------------------
// The variable's value (names compare without regard to case, as on Windows);
// ERROR_ENVVAR_NOT_FOUND (203) when it is not set. A set but empty variable
// gives an empty text.
Result<std::string> getEnvironmentVariable(std::string_view name);
Status setEnvironmentVariable(std::string_view name, std::string_view value);
Status unsetEnvironmentVariable(std::string_view name);

// ---- known folders -----------------------------------------------------------
enum class KnownFolder { LocalAppData, RoamingAppData, ProgramFiles };
// SHGetKnownFolderPath; the system's buffer is freed with CoTaskMemFree on
// every path.
Result<std::string> getKnownFolderPath(KnownFolder folder);

// ---- language and host -------------------------------------------------------
uint16_t getUserDefaultUILanguage();
// GetComputerNameExW in the given COMPUTER_NAME_FORMAT (the DNS host name by
// default).
Result<std::string> getComputerNameEx(uint32_t format = kComputerNameDnsHostname);

// ---- the library search ------------------------------------------------------
// SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32): from now on the
// imports of every library this process loads come from the system folder
// only, never from the current folder or PATH (an elevated start from a
// download folder would load what lies there).
Status restrictDllSearch();

// ---- handles and the process token -------------------------------------------
Status closeHandle(void* handle);

// Owns a kernel handle and closes it through the seam.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(void* h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) reset(std::exchange(o.h_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  void* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void* release() { return std::exchange(h_, nullptr); }
  void reset(void* h = nullptr) {
    if (h_) (void)closeHandle(h_);
    h_ = h;
  }

 private:
  void* h_ = nullptr;
};

// OpenProcessToken on the current process.
Result<UniqueHandle> openProcessToken(uint32_t access);

// A record GetTokenInformation wrote. The user and group records point into
// their own buffer, so the buffer is owned here, pointer-aligned, and never
// copied: moving the object keeps those pointers valid.
class TokenInformation {
 public:
  TokenInformation(TokenInformation&& o) noexcept
      : words_(std::move(o.words_)), size_(std::exchange(o.size_, 0)) {}
  TokenInformation& operator=(TokenInformation&& o) noexcept {
    if (this != &o) {
      words_ = std::move(o.words_);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  TokenInformation(const TokenInformation&) = delete;
  TokenInformation& operator=(const TokenInformation&) = delete;

  // The bytes the system wrote.
  std::span<const uint8_t> bytes() const { return {reinterpret_cast<const uint8_t*>(words_.data()), size_}; }
  // The record as T; nullptr when the system wrote less than a whole T.
  template <class T>
  const T* as() const {
    static_assert(alignof(T) <= alignof(uint64_t));
    return size_ >= sizeof(T) ? reinterpret_cast<const T*>(words_.data()) : nullptr;
  }
  // The entries of a TOKEN_GROUPS record; none when their count runs past
  // what the system wrote.
  std::span<const SidAndAttributes> groups() const;

 private:
  friend Result<TokenInformation> getTokenInformation(void* token, uint32_t infoClass);
  TokenInformation() = default;
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

// GetTokenInformation into a buffer of the size the system asks for.
Result<TokenInformation> getTokenInformation(void* token, uint32_t infoClass);
// The token elevation query; a failed query counts as not elevated.
bool isProcessElevated();

// ---- named mutex -------------------------------------------------------------
struct NamedMutex {
  UniqueHandle handle;
  // Windows said ERROR_ALREADY_EXISTS (183): the handle is to a mutex that
  // existed before, possibly made by another process.
  bool alreadyExists = false;
};
// CreateMutexW, not initially owned, default security.
Result<NamedMutex> createMutex(std::string_view name);

// ---- message box, clock -----------------------------------------------
// MessageBoxW with no owner window; the identifier of the button pressed, or
// 0 when the box could not be shown.
int32_t messageBox(std::string_view text, std::string_view title, uint32_t flags);
// Milliseconds since boot, counting time the machine slept.
uint64_t getTickCount64();
// The wall clock (GetSystemTimePreciseAsFileTime) in nanoseconds since
// 1970-01-01 UTC.
int64_t systemTimeUnixNs();

// ---- top-level windows -------------------------------------------------------
using WindowHandle = void*;
// FindWindowW with no class name; nullptr when there is none.
WindowHandle findWindow(std::string_view title);
// ShowWindow: whether the window was visible before.
bool showWindow(WindowHandle window, int32_t command);
// Queues the command for the window's own thread and returns at once: for
// another process's window, whose thread may hang.
Status showWindowAsync(WindowHandle window, int32_t command);
Status setForegroundWindow(WindowHandle window);
// GetDpiForWindow, looked up at run time: ERROR_PROC_NOT_FOUND (127) on a
// Windows without it. A failed query gives 0, as Windows does.
Result<uint32_t> getDpiForWindow(WindowHandle window);
// The work area of the primary monitor (SystemParametersInfoW,
// SPI_GETWORKAREA).
Result<Rect> systemWorkArea();
// The work area of the monitor that holds the window (MonitorFromWindow,
// nearest, and GetMonitorInfoW).
Result<Rect> monitorWorkArea(WindowHandle window);
Result<Rect> getWindowRect(WindowHandle window);
Status setWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                    uint32_t flags);

}  // namespace tv::sys
