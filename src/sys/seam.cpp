/*
 * Looks procedures up by library and name in a process-wide table, and on Windows in the system
 * directory when the library is not in the table. Changes take the lock exclusively, lookups share
 * it, and each change to the libraries then raises the generation that Proc compares with its
 * cached one. Modules loaded by path have their own calls: loadLibraryAt() gives the handle that
 * moduleProc() and freeModule() take. Library names are lower-cased before use as table keys;
 * procedure names must match exactly.
 */
#include "sys/seam.h"

#include <cstdio>
#include <cstdlib>
#include <shared_mutex>

#include "sys/log.h"
#include "sys/text.h"
#include "sys/winerror.h"

#ifdef _WIN32
#include <windows.h>
#include "sys/utf8.h"
#endif

namespace tv::sys {
namespace {

struct Table {
  std::shared_mutex mu;
  std::map<std::string, ProcMap> libraries;
  std::atomic<uint64_t> generation{1};
  PathLoader pathLoader = nullptr;
  FatalHandler fatal = nullptr;
};

Table& table() {
  // Built on first use, so it is ready even for calls made while other files' static objects are
  // being initialized.
  static Table t;
  return t;
}

// Call this after the change, not before: a Proc that read the new generation but still found the
// old address would keep that address as current.
void bump() { table().generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace

void installLibrary(const std::string& library, ProcMap procs) {
  {
    std::unique_lock lock(table().mu);
    table().libraries[asciiLower(library)] = std::move(procs);
  }
  bump();
}

void addProcs(const std::string& library, const ProcMap& procs) {
  {
    std::unique_lock lock(table().mu);
    auto& lib = table().libraries[asciiLower(library)];
    for (const auto& [name, addr] : procs) lib[name] = addr;
  }
  bump();
}

void uninstallLibrary(const std::string& library) {
  {
    std::unique_lock lock(table().mu);
    table().libraries.erase(asciiLower(library));
  }
  bump();
}

void replaceProc(const std::string& library, const std::string& proc, ProcAddr addr) {
  {
    std::unique_lock lock(table().mu);
    // Creates the library when absent. From then on it hides the system's library of that name, so
    // its other procedures are no longer found.
    table().libraries[asciiLower(library)][proc] = addr;
  }
  bump();
}

void hideProc(const std::string& library, const std::string& proc) {
  {
    std::unique_lock lock(table().mu);
    auto it = table().libraries.find(asciiLower(library));
    // An absent library is not created, since an empty entry would hide every procedure of the
    // system's library.
    if (it != table().libraries.end()) it->second.erase(proc);
  }
  bump();
}

bool isInstalled(const std::string& library) {
  std::shared_lock lock(table().mu);
  return table().libraries.contains(asciiLower(library));
}

uint64_t tableGeneration() { return table().generation.load(std::memory_order_acquire); }

Result<ProcAddr> resolve(const std::string& library, const std::string& proc) {
  {
    std::shared_lock lock(table().mu);
    auto lib = table().libraries.find(asciiLower(library));
    if (lib != table().libraries.end()) {
      auto p = lib->second.find(proc);
      // An installed library has the last word: a missing or null entry fails here and does not
      // fall through to the system directory.
      if (p == lib->second.end() || !p->second) return failSystem(ERROR_PROC_NOT_FOUND);
      return p->second;
    }
  }
#ifdef _WIN32
  auto wide = utf8::toUtf16(library);
  // The module is not freed again, so the addresses that Proc caches stay valid.
  HMODULE h = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                             LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) return failSystem(GetLastError());
  auto addr = reinterpret_cast<ProcAddr>(GetProcAddress(h, proc.c_str()));
  if (!addr) return failSystem(GetLastError());
  return addr;
#else
  return failSystem(ERROR_MOD_NOT_FOUND);
#endif
}

Result<ModuleHandle> loadLibraryAt(const std::string& path) {
#ifdef _WIN32
  auto wide = utf8::toUtf16(path);
  // The library's own imports come from its folder and the system folder
  // only: never from the current folder or PATH.
  HMODULE h = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!h) return failSystem(GetLastError());
  return reinterpret_cast<ModuleHandle>(h);
#else
  PathLoader loader;
  {
    std::shared_lock lock(table().mu);
    // The loader is copied and then called without the lock, so it may itself install a library,
    // which needs the lock exclusively.
    loader = table().pathLoader;
  }
  if (!loader) return failSystem(ERROR_MOD_NOT_FOUND);
  auto name = loader(path);
  if (!name) return fail(name.error());
  std::shared_lock lock(table().mu);
  auto it = table().libraries.find(asciiLower(*name));
  if (it == table().libraries.end()) return failSystem(ERROR_MOD_NOT_FOUND);
  return static_cast<ModuleHandle>(&*it);  // map nodes are stable
#endif
}

Result<ProcAddr> moduleProc(ModuleHandle module, const std::string& proc) {
#ifdef _WIN32
  auto addr = reinterpret_cast<ProcAddr>(GetProcAddress(reinterpret_cast<HMODULE>(module), proc.c_str()));
  if (!addr) return failSystem(GetLastError());
  return addr;
#else
  std::shared_lock lock(table().mu);
  auto* entry = static_cast<std::pair<const std::string, ProcMap>*>(module);
  // The handle is the address of a table entry. It is only compared, not followed, so a handle
  // whose library was uninstalled gives ERROR_INVALID_HANDLE.
  for (auto& lib : table().libraries) {
    if (&lib != entry) continue;
    auto p = lib.second.find(proc);
    if (p == lib.second.end() || !p->second) return failSystem(ERROR_PROC_NOT_FOUND);
    return p->second;
  }
  return failSystem(ERROR_INVALID_HANDLE);
#endif
}

void freeModule(ModuleHandle module) {
#ifdef _WIN32
  if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
#else
  (void)module;
#endif
}

void setPathLoader(PathLoader loader) {
  std::unique_lock lock(table().mu);
  table().pathLoader = loader;
}

void setFatalHandler(FatalHandler handler) { table().fatal = handler; }

void fatalFault(const std::string& text) {
  // If the handler returns all the same, the default report and the abort follow.
  if (auto h = table().fatal) h(text);
  log::line("FATAL: " + text);
  std::fprintf(stderr, "FATAL: %s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tv::sys
