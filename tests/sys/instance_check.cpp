// The values of the clipboard, the foreground right, the private namespace
// and the process queries that we write by hand, against mingw-w64's own
// headers (compile time).
#ifdef _WIN32
#include <windows.h>

#include "sys/instance_values.h"
#include "sys/shell_com.h"
#include "sys/winapi_types.h"

#define SAME_VALUE(ours, theirs) static_assert((ours) == (theirs), #ours " differs from " #theirs)

namespace {

using namespace tv::sys;

SAME_VALUE(kWinBuiltinAdministratorsSid, WinBuiltinAdministratorsSid);
SAME_VALUE(kWinLocalSystemSid, WinLocalSystemSid);
SAME_VALUE(kWinWorldSid, WinWorldSid);
SAME_VALUE(kWinBuiltinUsersSid, WinBuiltinUsersSid);
SAME_VALUE(kSecurityMaxSidSize, SECURITY_MAX_SID_SIZE);
SAME_VALUE(kPrivateNamespaceFlagDestroy, PRIVATE_NAMESPACE_FLAG_DESTROY);
SAME_VALUE(kProcessQueryInformation, PROCESS_QUERY_INFORMATION);
SAME_VALUE(kProcessQueryLimitedInformation, PROCESS_QUERY_LIMITED_INFORMATION);
SAME_VALUE(kProcessNameNative, PROCESS_NAME_NATIVE);
SAME_VALUE(kCstrEqual, CSTR_EQUAL);

SAME_VALUE(kCfUnicodeText, CF_UNICODETEXT);
SAME_VALUE(kGmemMoveable, GMEM_MOVEABLE);
SAME_VALUE(kMbIconInformation, MB_ICONINFORMATION);
SAME_VALUE(com::kEAccessDenied, E_ACCESSDENIED);

}  // namespace
#endif
