// advapi32's CreateWellKnownSid for the SIDs of the machine's own groups and
// accounts, which need no domain.
#include <cstring>

#include "sim/base/lasterror.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/security/security_model.h"
#include "sys/instance_values.h"
#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

const char* sidTextOf(uint32_t type) {
  switch (type) {
    case sys::kWinWorldSid: return "S-1-1-0";
    case sys::kWinLocalSystemSid: return "S-1-5-18";
    case sys::kWinBuiltinAdministratorsSid: return "S-1-5-32-544";
    case sys::kWinBuiltinUsersSid: return "S-1-5-32-545";
    default: return nullptr;  // not modelled, or a domain's, which needs `domain`
  }
}

int32_t createWellKnownSid(uint32_t type, void* /*domain*/, void* sid, uint32_t* size) {
  const char* text = sidTextOf(type);
  if (!size || !text) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto s = *security::parseSid(text);
  if (!sid || *size < s.size()) {
    *size = static_cast<uint32_t>(s.size());
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(sid, s.data(), s.size());
  *size = static_cast<uint32_t>(s.size());
  return 1;
}

}  // namespace

void installWellKnownSids() {
  addProcs("advapi32.dll", {entry<"CreateWellKnownSid", &createWellKnownSid>()});
}

}  // namespace tv::sim
