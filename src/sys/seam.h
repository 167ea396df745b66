// The one way into Windows: a named library and a named procedure in it,
// resolved on first use, once, from any thread.
//
// On Windows the library comes from the system directory only (never the
// search path). Libraries installed into the table below take precedence on
// both targets; on Linux the program and the tests install the simulated
// Windows (sim/sim.h) into it before anything else runs. Tests replace or
// hide single procedures to model faults or an older Windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "sys/error.h"

namespace tv::sys {

using ProcAddr = void*;
using ProcMap = std::map<std::string, ProcAddr>;

// ---- the table of installed libraries --------------------------------------
void installLibrary(const std::string& library, ProcMap procs);
// Adds procedures to a library, creating it when absent.
void addProcs(const std::string& library, const ProcMap& procs);
void uninstallLibrary(const std::string& library);
void replaceProc(const std::string& library, const std::string& proc, ProcAddr addr);
void hideProc(const std::string& library, const std::string& proc);
// Whether a library of that name is installed in the table.
bool isInstalled(const std::string& library);

// Raised by every change of the table, so that cached procedures are looked
// up again.
uint64_t tableGeneration();

// Resolves `proc` in `library`: the table first, then (on Windows) the system
// directory. ERROR_MOD_NOT_FOUND (126) or ERROR_PROC_NOT_FOUND (127).
Result<ProcAddr> resolve(const std::string& library, const std::string& proc);

// ---- modules loaded from an absolute path (the Wintun library) -------------
using ModuleHandle = void*;
// LoadLibraryExW(path, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
// LOAD_LIBRARY_SEARCH_SYSTEM32): the library's imports are looked for in its
// own folder and the system folder only. On Linux a path loader registered
// by the simulation maps the file to an installed library.
Result<ModuleHandle> loadLibraryAt(const std::string& path);
Result<ProcAddr> moduleProc(ModuleHandle module, const std::string& proc);
void freeModule(ModuleHandle module);
using PathLoader = Result<std::string> (*)(const std::string& path);  // path -> library name
void setPathLoader(PathLoader loader);

// ---- fatal faults ----------------------------------------------------------
using FatalHandler = void (*)(const std::string& text);
// The handler must not return; the default writes the text to the log and
// standard error and aborts.
void setFatalHandler(FatalHandler handler);
[[noreturn]] void fatalFault(const std::string& text);

// ---- lazily resolved procedures --------------------------------------------
template <class Fn>
class Proc;

template <class R, class... A>
class Proc<R(A...)> {
 public:
  using Fn = R (*)(A...);

  constexpr Proc(const char* library, const char* name) : library_(library), name_(name) {}
  Proc(const Proc&) = delete;
  Proc& operator=(const Proc&) = delete;

  R operator()(A... args) const { return get()(args...); }

  // The procedure; a missing one is a fatal fault naming it.
  Fn get() const {
    if (Fn f = cached()) return f;
    auto r = find();
    if (!r) fatalFault("failed to find " + std::string(name_) + " in " + library_ + ": " + r.error().text());
    return *r;
  }

  // The procedure, or ERROR_PROC_NOT_FOUND / ERROR_MOD_NOT_FOUND as a value.
  // A failed lookup is not remembered: the next call tries again.
  Result<Fn> find() const {
    if (Fn f = cached()) return f;
    std::lock_guard lock(mu_);
    uint64_t gen = tableGeneration();
    auto r = resolve(library_, name_);
    if (!r) return fail(r.error());
    Fn f = reinterpret_cast<Fn>(*r);
    gen_.store(gen, std::memory_order_relaxed);
    fn_.store(f, std::memory_order_release);
    return f;
  }

  const char* name() const { return name_; }

 private:
  Fn cached() const {
    Fn f = fn_.load(std::memory_order_acquire);
    if (f && gen_.load(std::memory_order_relaxed) == tableGeneration()) return f;
    return nullptr;
  }

  const char* library_;
  const char* name_;
  mutable std::mutex mu_;
  mutable std::atomic<Fn> fn_{nullptr};
  mutable std::atomic<uint64_t> gen_{0};
};

}  // namespace tv::sys
