// ole32.dll: the task memory allocator, each thread's COM apartment and the
// creation of the classes the simulated system serves (the desktop shell's).
#include "sim/base/com.h"
#include "sim/base/memory.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/ui/desktop_shell.h"
#include "sys/seam.h"
#include "sys/shell_com.h"

namespace tv::sim {
namespace {

using namespace sys::com;

void* coTaskMemAlloc(size_t bytes) { return allocate(Heap::CoTask, bytes); }

// Freeing NULL is allowed; a block that is not task memory is left alone.
void coTaskMemFree(void* p) {
  if (p) release(Heap::CoTask, p);
}

// The calling thread's apartment: how often it initialised COM, and whether
// as a single-threaded apartment.
struct Apartment {
  int count = 0;
  bool singleThreaded = false;
};
thread_local Apartment apartment;

constexpr uint32_t kKnownCoinit = kCoinitApartmentThreaded | kCoinitDisableOle1Dde | kCoinitSpeedOverMemory;

// The first call on a thread gives S_OK, later ones of the same kind
// S_FALSE (each to be matched by CoUninitialize), one of the other kind
// RPC_E_CHANGED_MODE and nothing to match.
HResult coInitializeEx(void* reserved, uint32_t coinit) {
  if (reserved || (coinit & ~kKnownCoinit)) return kEInvalidArg;
  bool single = (coinit & kCoinitApartmentThreaded) != 0;
  if (apartment.count > 0) {
    if (apartment.singleThreaded != single) return kRpcEChangedMode;
    ++apartment.count;
    return kSFalse;
  }
  apartment = {1, single};
  return kSOk;
}

// More calls than initialisations do nothing.
void coUninitialize() {
  if (apartment.count > 0) --apartment.count;
}

HResult coCreateInstance(const Guid* clsid, Unknown* outer, uint32_t clsctx, const Guid* iid, void** out) {
  if (!out) return kEPointer;
  *out = nullptr;
  if (!clsid || !iid) return kEInvalidArg;
  if (!comInitialized()) return kCoENotInitialized;
  if (*clsid != kClsidShellWindows) return kRegdbEClassNotReg;
  // The shell's windows are served by Explorer's process alone.
  if (outer) return kClassENoAggregation;
  return createShellWindows(clsctx, *iid, out);
}

// The right to take the foreground goes to the process behind a proxy: here
// only the desktop shell's objects are proxies to another process.
HResult coAllowSetForegroundWindow(Unknown* unknown, void* reserved) {
  if (reserved || !unknown) return kEInvalidArg;
  return allowDesktopShellForeground(unknown);
}

}  // namespace

bool comInitialized() { return apartment.count > 0; }

void installOle32() {
  installProcs("ole32.dll", {
                                entry<"CoTaskMemAlloc", &coTaskMemAlloc>(),
                                entry<"CoTaskMemFree", &coTaskMemFree>(),
                                entry<"CoInitializeEx", &coInitializeEx>(),
                                entry<"CoUninitialize", &coUninitialize>(),
                                entry<"CoCreateInstance", &coCreateInstance>(),
                                entry<"CoAllowSetForegroundWindow",
                                 &coAllowSetForegroundWindow>(),
                            });
}

}  // namespace tv::sim
