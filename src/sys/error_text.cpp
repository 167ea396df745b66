// The system's text for a Windows error code.
#include "sys/error.h"
#include "sys/format.h"

#ifdef _WIN32
#include <windows.h>
#include "sys/utf8.h"
#endif

namespace tv {

#ifdef _WIN32
std::string systemMessage(uint32_t code) {
  wchar_t buf[512];
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf, 512, nullptr);
  if (n == 0)
    n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512,
                       nullptr);
  while (n > 0 && (buf[n - 1] == L'\r' || buf[n - 1] == L'\n' || buf[n - 1] == L' ')) --n;
  if (n == 0) return strf("winapi error #%d", code);
  return utf8::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}
#else
// The simulated Windows speaks the English texts of the codes it reports.
std::string systemMessage(uint32_t code) {
  switch (code) {
    case 0: return "The operation completed successfully.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 13: return "The data is invalid.";
    case 14: return "Not enough memory resources are available to complete this operation.";
    case 38: return "Reached the end of the file.";
    case 50: return "The request is not supported.";
    case 80: return "The file exists.";
    case 87: return "The parameter is incorrect.";
    case 111: return "The file name is too long.";
    case 122: return "The data area passed to a system call is too small.";
    case 126: return "The specified module could not be found.";
    case 127: return "The specified procedure could not be found.";
    case 183: return "Cannot create a file when that file already exists.";
    case 232: return "The pipe is being closed.";
    case 234: return "More data is available.";
    case 259: return "No more data is available.";
    case 158: return "The segment is already unlocked.";
    case 1168: return "Element not found.";
    case 1223: return "The operation was canceled by the user.";
    case 1400: return "Invalid window handle.";
    case 1418: return "Thread does not have a clipboard open.";
    case 1460: return "This operation returned because the timeout period expired.";
    case 1764: return "The requested operation is not supported.";
    case 4319: return "The device is not ready for use.";
    case 5010: return "The object already exists.";
    case 5023: return "The group or resource is not in the correct state to perform the requested operation.";
    // The filtering engine's codes (FWP_E_*).
    case 0x80320002: return "The filter condition does not exist.";
    case 0x80320004: return "The layer does not exist.";
    case 0x80320005: return "The provider does not exist.";
    case 0x80320007: return "The sublayer does not exist.";
    case 0x80320009: return "The object already exists.";
    case 0x8032000B: return "The call is not allowed from within a dynamic session.";
    case 0x8032000D: return "The call must be made from within an explicit transaction.";
    case 0x8032000E: return "The call is not allowed from within an explicit transaction.";
    case 0x80320012: return "The operation timed out waiting for the engine's transaction lock.";
    case 0x8032001C: return "A required pointer is null.";
    case 0x8032001E: return "The flags field contains an invalid value.";
    case 0x8032001F: return "A network mask is not valid.";
    case 0x80320023: return "The displayData.name field cannot be null.";
    case 0x80320024: return "The action type is not one of the allowed action types for a filter.";
    case 0x80320025: return "The filter weight is not valid.";
    case 0x80320026: return "A filter condition contains a match type that is not compatible with the operands.";
    case 0x80320027: return "An FWP_VALUE or FWPM_CONDITION_VALUE is of the wrong type.";
    case 1338: return "The security descriptor structure is invalid.";
    case 1747: return "The authentication service is unknown.";
    case 0x80004005: return "Unspecified error";  // E_FAIL
  }
  return strf("winapi error #%d", code);
}
#endif

}  // namespace tv
