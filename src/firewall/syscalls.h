// The filtering engine's functions (fwpuclnt.dll) as the package calls them.
// Each returns the engine's code as a value: a non-zero code becomes a
// system error carrying it.
#pragma once

#include <cstdint>

#include "firewall/types.h"
#include "sys/error.h"

namespace tv::firewall {

using EngineHandle = void*;

Status fwpmEngineOpen0(const char16_t* serverName, uint32_t authnService, void* authIdentity,
                       const wtFwpmSession0* session, EngineHandle* engine);
Status fwpmEngineClose0(EngineHandle engine);
Status fwpmTransactionBegin0(EngineHandle engine, uint32_t flags);
Status fwpmTransactionCommit0(EngineHandle engine);
Status fwpmTransactionAbort0(EngineHandle engine);
Status fwpmProviderAdd0(EngineHandle engine, const wtFwpmProvider0* provider, void* sd);
Status fwpmSubLayerAdd0(EngineHandle engine, const wtFwpmSublayer0* sublayer, void* sd);
Status fwpmFilterAdd0(EngineHandle engine, const wtFwpmFilter0* filter, void* sd, uint64_t* id);
Status fwpmGetAppIdFromFileName0(const char16_t* fileName, wtFwpByteBlob** appId);
// Gives back engine memory and clears the pointer; null is allowed.
void fwpmFreeMemory0(void** p);

}  // namespace tv::firewall
