#include "shell/webview2_loader.h"

#include <memory>
#include <vector>

#include "shell/webview.h"
#include "sys/format.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/text.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::shell::webview2 {
namespace {

using tv::webview2::CreateEnvironmentInternalFn;

sys::Proc<LSTATUS(HKEY, const char16_t*, DWORD, REGSAM, HKEY*)> kRegOpenKeyExW("advapi32.dll", "RegOpenKeyExW");
sys::Proc<LSTATUS(HKEY, const char16_t*, DWORD*, DWORD*, BYTE*, DWORD*)> kRegQueryValueExW("advapi32.dll",
                                                                                         "RegQueryValueExW");
sys::Proc<LSTATUS(HKEY)> kRegCloseKey("advapi32.dll", "RegCloseKey");
sys::Proc<HRESULT(const Guid*, DWORD, HANDLE, char16_t**)> kSHGetKnownFolderPath("shell32.dll",
                                                                                 "SHGetKnownFolderPath");
sys::Proc<void(void*)> kCoTaskMemFree("ole32.dll", "CoTaskMemFree");
sys::Proc<DWORD(const char16_t*)> kGetFileAttributesW("kernel32.dll", "GetFileAttributesW");
sys::Proc<char16_t*()> kGetEnvironmentStringsW("kernel32.dll", "GetEnvironmentStringsW");
sys::Proc<BOOL(char16_t*)> kFreeEnvironmentStringsW("kernel32.dll", "FreeEnvironmentStringsW");
sys::Proc<BOOL(const char16_t*, const char16_t*)> kSetEnvironmentVariableW("kernel32.dll", "SetEnvironmentVariableW");

// FOLDERID_ProgramFilesX64, FOLDERID_ProgramFilesX86 and FOLDERID_ProgramFiles.
constexpr Guid kProgramFolders[] = {
    {0x6d809377, 0x6af0, 0x444b, {0x89, 0x57, 0xa3, 0x77, 0x3f, 0x02, 0x20, 0x0e}},
    {0x7c5a40ef, 0xa0fb, 0x4bfc, {0x87, 0x4a, 0xc0, 0xf2, 0xe0, 0xb9, 0xfa, 0x8e}},
    {0x905e63b6, 0xc1bf, 0x494e, {0xb2, 0x9c, 0x65, 0xb7, 0x32, 0xd3, 0xd2, 0x1a}},
};

// A REG_SZ value in the 32-bit view, where the runtime's updater registers
// it on 64-bit Windows.
Result<std::string> registryString(HKEY root, const std::string& key, const char16_t* value) {
  auto wkey = utf8::toUtf16(key);
  HKEY h = nullptr;
  LSTATUS rc = kRegOpenKeyExW(root, wkey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &h);
  if (rc != ERROR_SUCCESS) return failSystem(static_cast<uint32_t>(rc));
  DWORD type = 0, size = 0;
  rc = kRegQueryValueExW(h, value, nullptr, &type, nullptr, &size);
  std::u16string text;
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    text.resize(size / sizeof(char16_t) + 1);
    size = static_cast<DWORD>(text.size() * sizeof(char16_t));
    rc = kRegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
  }
  kRegCloseKey(h);
  if (rc != ERROR_SUCCESS) return failSystem(static_cast<uint32_t>(rc));
  if (type != REG_SZ) return failSystem(ERROR_INVALID_DATA);
  // The stored text need not end in a zero; it ends at the first one.
  text.resize(std::min<size_t>(size / sizeof(char16_t), text.size()));
  if (auto z = text.find(u'\0'); z != std::u16string::npos) text.resize(z);
  return utf8::fromUtf16(text);
}

Result<std::string> machineString(const std::string& key, const char16_t* value) {
  return registryString(HKEY_LOCAL_MACHINE, key, value);
}

// The first runtime build with the environment-options export the host
// calls; older runtimes lack it.
constexpr uint32_t kLowestBuild = 1150;

// "a.b.c.d" with four decimal parts, not all zero.
bool validVersion(std::string_view v) {
  int parts = 0, digits = 0;
  bool nonZero = false;
  for (char c : v) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts, digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > 9) return false;
      nonZero |= c != '0';
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0 && nonZero;
}

// The third part of a valid version.
uint32_t buildOf(std::string_view v) {
  size_t first = v.find('.');
  size_t second = v.find('.', first + 1);
  uint32_t build = 0;
  for (size_t i = second + 1; i < v.size() && v[i] != '.'; ++i) build = build * 10 + static_cast<uint32_t>(v[i] - '0');
  return build;
}

std::vector<std::string> programFolders() {
  std::vector<std::string> out;
  for (const Guid& id : kProgramFolders) {
    char16_t* path = nullptr;
    HRESULT hr = kSHGetKnownFolderPath(&id, 0, nullptr, &path);
    if (hr >= 0 && path && *path) out.push_back(utf8::fromUtf16(path));
    if (path) kCoTaskMemFree(path);
  }
  return out;
}

// No runtime for all users, for `why`. The runtime's installer run without
// elevation installs for the signed-in user alone, under HKCU and in the
// user's own folder; that one is never loaded, only named, so that the user
// learns to install it for all users.
Error noMachineRuntime(const RuntimeSearch& search, Error why) {
  auto own = registryString(HKEY_CURRENT_USER, clientsKey(search), u"pv");
  if (!own || !validVersion(*own)) return why;
  std::string text = strf("%s; runtime %s is installed for this user only", why.text(), *own);
  return Error(std::move(text), std::make_shared<RuntimeOnlyForUser>(), std::move(why));
}

std::string trimSeparators(std::string s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return s;
}

}  // namespace

std::string clientsKey(const RuntimeSearch& search) {
  return "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + search.clientGuid;
}

std::string clientStateKey(const RuntimeSearch& search) {
  return "SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" + search.clientGuid;
}

bool insideProgramFiles(std::string_view folder, std::span<const std::string> roots) {
  // "X:\" and then plain names: no other form (UNC, device paths, forward
  // slashes, "." or ".." steps, stream names) can name a place elsewhere.
  if (folder.size() < 4 || folder[1] != ':' || folder[2] != '\\') return false;
  for (size_t start = 3; start <= folder.size();) {
    size_t end = folder.find('\\', start);
    if (end == std::string_view::npos) end = folder.size();
    std::string_view step = folder.substr(start, end - start);
    if (step.empty() || step == "." || step == ".." || step.find_first_of("/:*?\"<>|") != std::string_view::npos)
      return false;
    start = end + 1;
  }
  for (const std::string& r : roots) {
    std::string root = trimSeparators(r);
    if (root.empty() || folder.size() <= root.size() + 1) continue;
    if (equalFold(folder.substr(0, root.size()), root) && folder[root.size()] == '\\') return true;
  }
  return false;
}

Result<Runtime> findRuntime(const RuntimeSearch& search) {
  auto version = machineString(clientsKey(search), u"pv");
  if (!version) return fail(noMachineRuntime(search, errorf("WebView2 runtime for all users: %w", version.error())));
  if (!validVersion(*version))
    return fail(noMachineRuntime(search, Error(strf("WebView2 runtime for all users: not installed (version %q)", *version))));
  if (buildOf(*version) < kLowestBuild)
    return fail(noMachineRuntime(
        search, Error(strf("WebView2 runtime %s is too old: build %d or later is needed", *version, kLowestBuild))));

  auto folder = machineString(clientStateKey(search), u"EBWebView");
  if (!folder) return fail(errorf("WebView2 runtime folder: %w", folder.error()));
  std::string dir = trimSeparators(*folder);
  if (!insideProgramFiles(dir, programFolders()))
    return fail(strf("WebView2 runtime folder %q is not under the program-files folders", dir));

  std::string library = dir + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
  auto wlib = utf8::toUtf16(library);
  if (kGetFileAttributesW(wlib.c_str()) == INVALID_FILE_ATTRIBUTES)
    return fail(strf("WebView2 runtime library %q is missing", library));
  return Runtime{*version, dir, library};
}

Result<CreateEnvironmentInternalFn> loadRuntime(const Runtime& runtime) {
  // Before the library is loaded: code that runs as it loads may already
  // read them. Where they cannot be removed, it is not loaded at all.
  if (auto s = dropUserOverrides(); !s) return fail(errorf("WebView2 user overrides: %w", s.error()));
  auto module = sys::loadLibraryAt(runtime.library);
  if (!module) return fail(errorf("load %s: %w", runtime.library, module.error()));
  auto proc = sys::moduleProc(*module, tv::webview2::kCreateEnvironmentExport);
  if (!proc) {
    sys::freeModule(*module);
    return fail(errorf("WebView2 runtime %s: %w", runtime.version, proc.error()));
  }
  // The library stays loaded for the life of the process.
  return reinterpret_cast<CreateEnvironmentInternalFn>(*proc);
}

Status dropUserOverrides() {
  auto le = sys::lastError();
  std::vector<std::u16string> names;
  char16_t* block = kGetEnvironmentStringsW();
  // Documented as NULL on failure, with no code of its own.
  if (!block) return failSystem(ERROR_NOT_ENOUGH_MEMORY);
  for (const char16_t* p = block; *p;) {
    std::u16string_view entry(p);
    // Entries such as "=C:=C:\x" name hidden per-drive folders; the name
    // ends at the first '=' after the first character.
    size_t eq = entry.find(u'=', 1);
    std::string name = utf8::fromUtf16(entry.substr(0, eq));
    if (name.size() >= 9 && equalFold(std::string_view(name).substr(0, 9), "WEBVIEW2_"))
      names.emplace_back(entry.substr(0, eq));
    p += entry.size() + 1;
  }
  kFreeEnvironmentStringsW(block);
  for (const auto& n : names)
    if (!kSetEnvironmentVariableW(n.c_str(), nullptr))
      return fail(errorf("removing %s: %w", utf8::fromUtf16(n), Error::system(le.get())));
  return {};
}

}  // namespace tv::shell::webview2
