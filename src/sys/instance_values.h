// Values of the calls that tell a running instance of the program from an
// impostor: the administrators' private namespace, the process behind a
// window, and its image. Checked against mingw-w64's headers by the Windows
// build (tests/sys/instance_check.cpp).
#pragma once

#include <cstdint>

namespace tv::sys {

inline constexpr uint32_t kWinBuiltinAdministratorsSid = 26;      // WELL_KNOWN_SID_TYPE
inline constexpr uint32_t kWinLocalSystemSid = 22;
inline constexpr uint32_t kWinWorldSid = 1;
inline constexpr uint32_t kWinBuiltinUsersSid = 27;
inline constexpr uint32_t kSecurityMaxSidSize = 68;                // SECURITY_MAX_SID_SIZE
inline constexpr uint32_t kPrivateNamespaceFlagDestroy = 0x1;      // PRIVATE_NAMESPACE_FLAG_DESTROY
inline constexpr uint32_t kProcessQueryInformation = 0x0400;       // PROCESS_QUERY_INFORMATION
inline constexpr uint32_t kProcessQueryLimitedInformation = 0x1000;  // PROCESS_QUERY_LIMITED_INFORMATION
inline constexpr uint32_t kProcessNameNative = 0x1;                // PROCESS_NAME_NATIVE
inline constexpr int32_t kCstrEqual = 2;                           // CSTR_EQUAL

}  // namespace tv::sys
