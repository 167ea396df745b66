// The simulated filtering engine: sessions, transactions and the objects
// they add. fwpuclnt.cpp turns the callers' records into these values.
#pragma once

#include <cstdint>

#include "sim/wfp/wfp_control.h"

namespace tv::sim::wfp {

struct SessionOptions {
  bool dynamic = false;
  uint32_t txnWaitMs = 0;  // 0: the engine's default; 0xFFFFFFFF: no limit
};

// Each returns 0 or the engine's error code.
uint32_t openEngine(const SessionOptions& options, uintptr_t* handle);
uint32_t closeEngine(uintptr_t handle);
uint32_t beginTransaction(uintptr_t handle, uint32_t flags);
uint32_t commitTransaction(uintptr_t handle);
uint32_t abortTransaction(uintptr_t handle);
uint32_t addProvider(uintptr_t handle, Provider p);
uint32_t addSublayer(uintptr_t handle, Sublayer s);
uint32_t addFilter(uintptr_t handle, Filter f, uint64_t* id);

Guid newGuid();
void resetEngine();

}  // namespace tv::sim::wfp
