// The desktop shell's links to the rest of the simulated system: ole32
// creates its ShellWindows class, and it starts files as shell32 does.
#pragma once

#include <cstdint>

#include "sim/ui/ui_control.h"
#include "sys/guid.h"

namespace tv::sim {

// CoCreateInstance(CLSID_ShellWindows, …) once COM is initialised and no
// aggregation asked: the object's `iid` interface, or the failure of a
// machine whose desktop shell is not there.
int32_t createShellWindows(uint32_t clsctx, const Guid& iid, void** out);

// ShellExecuteW's results: above 32 for success, else an SE_ERR code.
inline constexpr int32_t kSeErrFileNotFound = 2;  // SE_ERR_FNF
inline constexpr int32_t kSeErrNoAssoc = 31;      // SE_ERR_NOASSOC
inline constexpr int32_t kShellOk = 42;           // any value above 32

// Records the start and (unless capturing) runs it; ShellExecuteW's result.
int32_t startFromShell(const control::ShellRecord& record);

// CoAllowSetForegroundWindow on `unknown`: S_OK when it is one of the
// desktop shell's objects (a proxy to Explorer) and this process may pass the
// foreground on; E_NOINTERFACE for anything else, E_ACCESSDENIED when the
// process is not in the foreground.
int32_t allowDesktopShellForeground(const void* unknown);

void resetDesktopShellDefaults();

}  // namespace tv::sim
