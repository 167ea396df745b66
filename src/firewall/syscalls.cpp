/*
 * Forwards calls to the matching fwpuclnt.dll functions and turns their numeric results into
 * Status values. Each Status wrapper takes the same path: a Proc object makes the call and check()
 * converts the code. Nothing is remembered between calls, so the caller keeps the engine handle
 * and the order of calls.
 */
#include "firewall/syscalls.h"

#include "sys/seam.h"

namespace tv::firewall {
namespace {

constexpr const char* kLib = "fwpuclnt.dll";

// Name and signature are paired only by hand in these declarations; the compiler cannot compare
// them with the DLL.
sys::Proc<uint32_t(const char16_t*, uint32_t, void*, const wtFwpmSession0*, EngineHandle*)> kEngineOpen0(
    kLib, "FwpmEngineOpen0");
sys::Proc<uint32_t(EngineHandle)> kEngineClose0(kLib, "FwpmEngineClose0");
sys::Proc<uint32_t(EngineHandle, uint32_t)> kTransactionBegin0(kLib, "FwpmTransactionBegin0");
sys::Proc<uint32_t(EngineHandle)> kTransactionCommit0(kLib, "FwpmTransactionCommit0");
sys::Proc<uint32_t(EngineHandle)> kTransactionAbort0(kLib, "FwpmTransactionAbort0");
sys::Proc<uint32_t(EngineHandle, const wtFwpmProvider0*, void*)> kProviderAdd0(kLib, "FwpmProviderAdd0");
sys::Proc<uint32_t(EngineHandle, const wtFwpmSublayer0*, void*)> kSubLayerAdd0(kLib, "FwpmSubLayerAdd0");
sys::Proc<uint32_t(EngineHandle, const wtFwpmFilter0*, void*, uint64_t*)> kFilterAdd0(kLib, "FwpmFilterAdd0");
sys::Proc<uint32_t(const char16_t*, wtFwpByteBlob**)> kGetAppIdFromFileName0(kLib, "FwpmGetAppIdFromFileName0");
sys::Proc<void(void**)> kFreeMemory0(kLib, "FwpmFreeMemory0");

// The engine functions return their code directly, so the thread's last error is not consulted. A
// return of 5 becomes system error 5.
Status check(uint32_t code) {
  if (code != 0) return failSystem(code);
  return {};
}

}  // namespace

Status fwpmEngineOpen0(const char16_t* serverName, uint32_t authnService, void* authIdentity,
                       const wtFwpmSession0* session, EngineHandle* engine) {
  return check(kEngineOpen0(serverName, authnService, authIdentity, session, engine));
}
Status fwpmEngineClose0(EngineHandle engine) { return check(kEngineClose0(engine)); }
// A begun transaction must end in a commit or an abort; changes made inside it take effect only at
// the commit.
Status fwpmTransactionBegin0(EngineHandle engine, uint32_t flags) { return check(kTransactionBegin0(engine, flags)); }
Status fwpmTransactionCommit0(EngineHandle engine) { return check(kTransactionCommit0(engine)); }
Status fwpmTransactionAbort0(EngineHandle engine) { return check(kTransactionAbort0(engine)); }
Status fwpmProviderAdd0(EngineHandle engine, const wtFwpmProvider0* provider, void* sd) {
  return check(kProviderAdd0(engine, provider, sd));
}
Status fwpmSubLayerAdd0(EngineHandle engine, const wtFwpmSublayer0* sublayer, void* sd) {
  return check(kSubLayerAdd0(engine, sublayer, sd));
}
Status fwpmFilterAdd0(EngineHandle engine, const wtFwpmFilter0* filter, void* sd, uint64_t* id) {
  return check(kFilterAdd0(engine, filter, sd, id));
}
// On success the blob is engine memory, which the caller must give back through fwpmFreeMemory0.
Status fwpmGetAppIdFromFileName0(const char16_t* fileName, wtFwpByteBlob** appId) {
  return check(kGetAppIdFromFileName0(fileName, appId));
}
void fwpmFreeMemory0(void** p) {
  // Tests both the address and the pointer stored there, so the DLL is not called when there is
  // nothing to free.
  if (p && *p) kFreeMemory0(p);
}

}  // namespace tv::firewall
