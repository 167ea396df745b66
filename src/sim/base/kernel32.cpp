// kernel32.dll: last error, local memory, environment, interface language,
// computer name, handles, named mutexes and the clocks.
#include <cstring>

#include "sim/base/environment.h"
#include "sim/base/handles.h"
#include "sim/base/host.h"
#include "sim/base/language.h"
#include "sim/base/lasterror.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/base/memory.h"
#include "sim/base/mutex_model.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

uint32_t getLastErrorProc() { return lastError(); }
void setLastErrorProc(uint32_t code) { setLastError(code); }

// The flags go unused because allocate() zeroes each block and gives even a zero-byte request an
// address of its own. The block is tagged Heap::Local, so only localFree takes it back.
void* localAlloc(uint32_t /*flags*/, size_t bytes) {
  void* p = allocate(Heap::Local, bytes);
  if (!p) setLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

// NULL on success; the block itself when it was not ours.
void* localFree(void* p) {
  // Freeing NULL succeeds and leaves the last error as it was.
  if (!p) return nullptr;
  // release() looks the pointer up before it frees anything, so a CoTask or BSTR block, or one
  // already freed, ends in the error path with the heap untouched.
  if (release(Heap::Local, p)) return nullptr;
  setLastError(ERROR_INVALID_HANDLE);
  return p;
}

// Copies `text` into the caller's buffer of `size` characters: the length
// without the terminator when it fits, else the size it needs.
uint32_t copyOut(std::u16string_view text, char16_t* buffer, uint32_t size) {
  // The two results differ by the terminator: for "abc" a size of 4 copies and returns 3, while a
  // size of 3, or no buffer, writes nothing and returns 4. A caller sees success by a result below
  // the size it passed.
  if (text.size() + 1 > size || !buffer) return static_cast<uint32_t>(text.size() + 1);
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  buffer[text.size()] = 0;
  return static_cast<uint32_t>(text.size());
}

// The scan starts at the second character, so "=C:" passes and "A=B" is refused; a null or empty
// name is refused too.
bool validVariableName(const char16_t* name) {
  if (!name || !*name) return false;
  for (const char16_t* p = name + 1; *p; ++p)  // a leading '=' names a drive's folder
    if (*p == u'=') return false;
  return true;
}

uint32_t getEnvironmentVariableW(const char16_t* name, char16_t* buffer, uint32_t size) {
  // A malformed name reads as a missing variable here, whereas setEnvironmentVariableW reports the
  // same name as an invalid parameter.
  if (!validVariableName(name)) {
    setLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  auto value = getEnv(utf8::fromUtf16(name));
  if (!value) {
    setLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  auto wide = utf8::toUtf16(*value);
  uint32_t n = copyOut(wide, buffer, size);
  // Zero is also the failure result, so the last error is cleared to tell a variable that is set
  // but empty from a missing one. With no room even for the terminator, n is 1 and the last error
  // stays.
  if (wide.empty() && n == 0) setLastError(ERROR_SUCCESS);
  return n;
}

int32_t setEnvironmentVariableW(const char16_t* name, const char16_t* value) {
  if (!validVariableName(name)) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string n = utf8::fromUtf16(name);
  // A null value deletes the variable, and deleting one that does not exist fails. An empty value
  // is not a deletion: it is passed on to setEnv as text.
  if (!value) {
    if (!getEnv(n)) {
      setLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    setEnv(n, std::nullopt);
    return 1;
  }
  setEnv(n, utf8::fromUtf16(value));
  return 1;
}

uint16_t getUserDefaultUILanguage() { return userUILanguage(); }

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// On success *size becomes the length without the terminator; when the buffer is too small or null
// it becomes the size needed, terminator included. For "host", a size of 5 gives 4 back, and a
// size of 4 fails and gives 5.
int32_t getComputerNameExW(uint32_t format, char16_t* buffer, uint32_t* size) {
  if (!size) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string full = hostName();
  auto dot = full.find('.');
  // Without a dot, find() gives npos, so the host part is the whole name and the domain is empty.
  std::string host = full.substr(0, dot);
  std::string domain = dot == std::string::npos ? "" : full.substr(dot + 1);
  std::string text;
  switch (format) {
    // NetBIOS names hold at most 15 characters, in capitals: "build-machine-0042.corp" gives
    // "BUILD-MACHINE-0".
    case sys::kComputerNameNetBIOS:
    case sys::kComputerNamePhysicalNetBIOS: text = upperAscii(host.substr(0, 15)); break;
    case sys::kComputerNameDnsHostname:
    case sys::kComputerNamePhysicalDnsHostname: text = host; break;
    case sys::kComputerNameDnsDomain:
    case sys::kComputerNamePhysicalDnsDomain: text = domain; break;
    case sys::kComputerNameDnsFullyQualified:
    case sys::kComputerNamePhysicalDnsFullyQualified: text = full; break;
    default: setLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  auto wide = utf8::toUtf16(text);
  // This test must come before copyOut, whose result alone would put the needed size into *size
  // without reporting an error.
  if (!buffer || wide.size() + 1 > *size) {
    *size = static_cast<uint32_t>(wide.size() + 1);
    setLastError(ERROR_MORE_DATA);
    return 0;
  }
  *size = copyOut(wide, buffer, *size);
  return 1;
}

void* getCurrentProcess() { return kCurrentProcess; }

int32_t closeHandle(void* handle) {
  if (handle == kCurrentProcess) return 1;  // closing the pseudo handle does nothing
  if (removeHandle(handle)) return 1;
  setLastError(ERROR_INVALID_HANDLE);
  return 0;
}

// The last error is written on success as well, so a caller never mistakes an older
// ERROR_ALREADY_EXISTS for the answer of this call.
void* createMutexW(void* /*security*/, int32_t /*initialOwner*/, const char16_t* name) {
  // A null and an empty name both arrive as an empty view, which makes an unnamed mutex that is
  // new each time.
  auto opened = openNamedMutex(name ? std::u16string_view(name) : std::u16string_view());
  if (!opened) {
    setLastError(opened.error().systemCode());
    return nullptr;
  }
  void* h = addHandle(opened->object);
  // A handle to an existing mutex still comes back, with the code to tell.
  setLastError(opened->existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

// The documented flags; any other bit, or none, is refused.
int32_t setDefaultDllDirectories(uint32_t flags) {
  constexpr uint32_t known = sys::kLoadLibrarySearchApplicationDir | sys::kLoadLibrarySearchUserDirs |
                             sys::kLoadLibrarySearchSystem32 | sys::kLoadLibrarySearchDefaultDirs;
  if (flags == 0 || (flags & ~known) != 0) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Reached only with valid flags, so a refused call leaves the earlier search order in place.
  setDllDirectories(flags);
  return 1;
}

uint64_t getTickCount64() { return tickCount(); }

void getSystemTimePreciseAsFileTime(sys::FileTime* t) { *t = systemTime(); }

}  // namespace

void installKernel32() {
  installProcs("kernel32.dll",
               {
                   entry<"GetLastError", &getLastErrorProc>(),
                   entry<"SetLastError", &setLastErrorProc>(),
                   entry<"LocalAlloc", &localAlloc>(),
                   entry<"LocalFree", &localFree>(),
                   entry<"GetEnvironmentVariableW", &getEnvironmentVariableW>(),
                   entry<"SetEnvironmentVariableW", &setEnvironmentVariableW>(),
                   entry<"GetUserDefaultUILanguage", &getUserDefaultUILanguage>(),
                   entry<"GetComputerNameExW", &getComputerNameExW>(),
                   entry<"GetCurrentProcess", &getCurrentProcess>(),
                   entry<"CloseHandle", &closeHandle>(),
                   entry<"CreateMutexW", &createMutexW>(),
                   entry<"GetTickCount64", &getTickCount64>(),
                   entry<"SetDefaultDllDirectories", &setDefaultDllDirectories>(),
                   entry<"GetSystemTimePreciseAsFileTime", &getSystemTimePreciseAsFileTime>(),
               });
}

}  // namespace tv::sim
