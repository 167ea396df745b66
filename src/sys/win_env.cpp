// Environment, known folders, interface language and host name.
#include <vector>

#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

Proc<uint32_t(const char16_t*, char16_t*, uint32_t)> kGetEnvironmentVariableW("kernel32.dll",
                                                                              "GetEnvironmentVariableW");
Proc<int32_t(const char16_t*, const char16_t*)> kSetEnvironmentVariableW("kernel32.dll", "SetEnvironmentVariableW");
Proc<int32_t(const Guid*, uint32_t, void*, char16_t**)> kSHGetKnownFolderPath("shell32.dll", "SHGetKnownFolderPath");
Proc<void(void*)> kCoTaskMemFree("ole32.dll", "CoTaskMemFree");
Proc<uint16_t()> kGetUserDefaultUILanguage("kernel32.dll", "GetUserDefaultUILanguage");
Proc<int32_t(uint32_t, char16_t*, uint32_t*)> kGetComputerNameExW("kernel32.dll", "GetComputerNameExW");

// Names and values may not carry a zero character: Windows would see a
// shorter text than the caller meant.
bool hasZero(std::string_view s) { return s.find('\0') != std::string_view::npos; }

}  // namespace

// A variable that is not set gives the error ERROR_ENVVAR_NOT_FOUND; one set to nothing gives an
// empty string.
Result<std::string> getEnvironmentVariable(std::string_view name) {
  if (name.empty() || hasZero(name)) return failSystem(ERROR_INVALID_PARAMETER);
  auto wname = utf8::toUtf16(name);
  auto le = lastError();
  auto fn = kGetEnvironmentVariableW.get();
  std::vector<char16_t> buf(256);
  // The value can change between the calls; retry until it fits.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // A return of 0 can mean failure or an empty value, and a successful call need not reset the
    // last error. Without clearing it here, an old code could turn an empty value into a failure.
    le.set(ERROR_SUCCESS);
    uint32_t n = fn(wname.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) {
      uint32_t code = le.get();
      if (code != ERROR_SUCCESS) return failSystem(code);
      return std::string();
    }
    // On success n leaves out the terminator; when the buffer is too small it is the size needed
    // with the terminator. A value of 300 characters returns 301 first, then 300 in a buffer of
    // 301, which passes this test.
    if (n < buf.size()) return utf8::fromUtf16(std::u16string_view(buf.data(), n));
    buf.resize(n);
  }
  return failSystem(ERROR_MORE_DATA);
}

Status setEnvironmentVariable(std::string_view name, std::string_view value) {
  if (name.empty() || hasZero(name) || hasZero(value)) return failSystem(ERROR_INVALID_PARAMETER);
  auto wname = utf8::toUtf16(name);
  auto wvalue = utf8::toUtf16(value);
  auto le = lastError();
  auto fn = kSetEnvironmentVariableW.get();
  // An empty value goes in as a pointer to an empty string, not as null, which would remove the
  // variable.
  if (!fn(wname.c_str(), wvalue.c_str())) return failSystem(le.get());
  return {};
}

Status unsetEnvironmentVariable(std::string_view name) {
  if (name.empty() || hasZero(name)) return failSystem(ERROR_INVALID_PARAMETER);
  auto wname = utf8::toUtf16(name);
  auto le = lastError();
  auto fn = kSetEnvironmentVariableW.get();
  // A null value is how Windows is told to remove the variable.
  if (!fn(wname.c_str(), nullptr)) {
    uint32_t code = le.get();
    // Removing what is not there is not a failure for our callers.
    if (code == ERROR_ENVVAR_NOT_FOUND) return {};
    return failSystem(code);
  }
  return {};
}

Result<std::string> getKnownFolderPath(KnownFolder folder) {
  // Stays null for a value outside the enum's cases, which is then refused before any call.
  const Guid* id = nullptr;
  switch (folder) {
    case KnownFolder::LocalAppData: id = &kFolderLocalAppData; break;
    case KnownFolder::RoamingAppData: id = &kFolderRoamingAppData; break;
    case KnownFolder::ProgramFiles: id = &kFolderProgramFiles; break;
  }
  if (!id) return failSystem(ERROR_INVALID_PARAMETER);
  auto freeFn = kCoTaskMemFree.get();
  char16_t* path = nullptr;
  int32_t hr = kSHGetKnownFolderPath(id, 0, nullptr, &path);
  std::string out;
  // The text is copied out here because the buffer is freed before the result is returned.
  if (hr >= 0 && path) out = utf8::fromUtf16(path);
  // The buffer is the caller's on failure too.
  freeFn(path);
  if (hr < 0) {
    // 0x80070002 is reported as 2, ERROR_FILE_NOT_FOUND; an HRESULT of another facility is passed
    // on whole.
    auto code = static_cast<uint32_t>(hr);
    // HRESULT_FROM_WIN32 carries a Windows code in its low word.
    if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
    return failSystem(code);
  }
  if (!path) return failSystem(ERROR_FILE_NOT_FOUND);
  return out;
}

uint16_t getUserDefaultUILanguage() { return kGetUserDefaultUILanguage(); }

Result<std::string> getComputerNameEx(uint32_t format) {
  auto le = lastError();
  auto fn = kGetComputerNameExW.get();
  std::vector<char16_t> buf(64);
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Goes in as the capacity. It comes back as the length without the terminator on success, or
    // with ERROR_MORE_DATA as the size needed, terminator included.
    auto size = static_cast<uint32_t>(buf.size());
    if (fn(format, buf.data(), &size)) return utf8::fromUtf16(std::u16string_view(buf.data(), size));
    uint32_t code = le.get();
    // A needed size that is no larger than the buffer would only repeat the same call, so it ends
    // the loop as a failure.
    if (code != ERROR_MORE_DATA || size <= buf.size()) return failSystem(code);
    buf.resize(size);
  }
  return failSystem(ERROR_MORE_DATA);
}

}  // namespace tv::sys
