/*
 * Hands out both procedures as plain pointers; get() makes a missing one a fatal fault.
 */
#include "sys/lasterror.h"

#include "sys/seam.h"

namespace tv::sys {
namespace {

Proc<uint32_t()> kGetLastError("kernel32.dll", "GetLastError");
Proc<void(uint32_t)> kSetLastError("kernel32.dll", "SetLastError");

}  // namespace

LastError lastError() { return {kGetLastError.get(), kSetLastError.get()}; }

}  // namespace tv::sys
