// advapi32.dll: the process token. Elevation is the effective user id 0
// (settable by tests); groups and the user come with the code that needs
// them.
#include <cstring>

#include "sim/handles.h"
#include "sim/host.h"
#include "sim/lasterror.h"
#include "sim/libraries.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

// Holds the access rights asked for when the token was opened; nothing is refused then, they are
// enforced at the query.
struct TokenObject : KernelObject {
  uint32_t access = 0;
};

int32_t openProcessToken(void* process, uint32_t access, void** token) {
  if (!token) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *token = nullptr;
  // Only the pseudo handle is accepted; any other value, even an open handle, fails with *token
  // already null.
  if (process != kCurrentProcess) {
    setLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  auto t = std::make_shared<TokenObject>();
  t->access = access;
  *token = addHandle(std::move(t));
  return 1;
}

int32_t getTokenInformation(void* token, uint32_t infoClass, void* info, uint32_t length, uint32_t* returned) {
  // The typed lookup gives null for an unknown handle and also for an open handle of another kind,
  // such as an event.
  auto t = lookupHandle<TokenObject>(token);
  if (!t) {
    setLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  if (!(t->access & sys::kTokenQuery)) {
    setLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  if (!returned) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  switch (infoClass) {
    case sys::kTokenElevation: {
      *returned = sizeof(sys::TokenElevation);
      // The needed size is stored before this check, so a caller can pass length 0, read *returned
      // and call again with a large enough buffer.
      if (length < sizeof(sys::TokenElevation) || !info) {
        setLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      // Elevation is read at each query, not kept in the token, so a changed setting shows on
      // tokens already open.
      sys::TokenElevation e{elevated() ? 1u : 0u};
      std::memcpy(info, &e, sizeof e);
      return 1;
    }
    default:
      setLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

}  // namespace

void installAdvapi32() {
  sys::installLibrary("advapi32.dll", {
                                          {"OpenProcessToken", reinterpret_cast<void*>(&openProcessToken)},
                                          {"GetTokenInformation", reinterpret_cast<void*>(&getTokenInformation)},
                                      });
}

}  // namespace tv::sim
