// Every Windows record and constant we declare by hand, checked at compile
// time against mingw-w64's own headers: size, alignment and each field's
// offset, wherever mingw declares the record. A later edit that breaks a
// layout stops the Windows build here.
#ifdef _WIN32
// Ours first: mingw declares two of the same names as macros, so our values
// are taken before its headers come in.
#include "firewall/security_types.h"
#include "firewall/types.h"
namespace {
namespace fw = tv::firewall;
// The preprocessor knows nothing of namespaces: once the Windows headers are in,
// fw::FWP_ACTION_BLOCK would have its last part replaced by the macro's text and would no longer
// name our constant. These copies have names no header uses, and the comparison further down reads
// them instead.
constexpr auto kOurActionBlock = fw::FWP_ACTION_BLOCK;
constexpr auto kOurActionPermit = fw::FWP_ACTION_PERMIT;
// A snapshot of our security constants, taken through default member initialisers while their
// names still mean ours. To add a constant of this kind, give it a field here and a SAME_VALUE
// line against kOurs below; the field alone checks nothing.
struct OurSecurityValues {
  uint32_t groupEnabledByDefault = fw::SE_GROUP_ENABLED_BY_DEFAULT, groupEnabled = fw::SE_GROUP_ENABLED,
           groupOwner = fw::SE_GROUP_OWNER, trusteeIsSid = fw::TRUSTEE_IS_SID, trusteeIsUser = fw::TRUSTEE_IS_USER,
           trusteeIsGroup = fw::TRUSTEE_IS_GROUP, grantAccess = fw::GRANT_ACCESS, denyAccess = fw::DENY_ACCESS,
           noInheritance = fw::NO_INHERITANCE, descriptorRevision = fw::SECURITY_DESCRIPTOR_REVISION,
           aclRevision = fw::ACL_REVISION, allowedAce = fw::ACCESS_ALLOWED_ACE_TYPE,
           deniedAce = fw::ACCESS_DENIED_ACE_TYPE, daclPresent = fw::SE_DACL_PRESENT,
           daclDefaulted = fw::SE_DACL_DEFAULTED, selfRelative = fw::SE_SELF_RELATIVE,
           serviceIdBaseRid = fw::SECURITY_SERVICE_ID_BASE_RID, sidMaxSubAuthorities = fw::SID_MAX_SUB_AUTHORITIES;
};
// The empty braces leave the default initialisers in force, and constexpr lets static_assert read
// the fields.
constexpr OurSecurityValues kOurs{};
}  // namespace

#include <winsock2.h>
#include <ws2ipdef.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <netioapi.h>
#include <wincrypt.h>
#include <fwpmu.h>
#include <aclapi.h>
#include <sddl.h>
#include <winhttp.h>

#include <cstddef>
#include <type_traits>

#include "api/winhttp_values.h"
#include "awg/winsock_values.h"
#include "sys/file_values.h"
#include "sys/winsock.h"
#include "sys/winapi_types.h"
#include "winipcfg/types.h"

// The same size and alignment.
#define SAME_RECORD(ours, theirs)                                             \
  static_assert(sizeof(ours) == sizeof(theirs), #ours " size differs");     \
  static_assert(alignof(ours) == alignof(theirs), #ours " alignment differs")
// The same offset and size of one field.
#define SAME_FIELD(ours, ourField, theirs, theirField)                                                  \
  static_assert(offsetof(ours, ourField) == offsetof(theirs, theirField), #ours "." #ourField " moved"); \
  static_assert(sizeof(ours::ourField) == sizeof(theirs::theirField), #ours "." #ourField " size differs")
// Compares values, not types: the usual arithmetic conversions apply, so a signed -1 would equal
// 0xFFFFFFFF. The # operator takes the arguments before macro expansion, so a failure message
// shows the two names and not their numbers.
#define SAME_VALUE(ours, theirs) static_assert((ours) == (theirs), #ours " differs from " #theirs)

// Two function pointer types that pass the same arguments in the same places
// and return the same: each parameter of the same size, pointer or not, and
// signedness (the 64-bit calling convention is one, whatever the declaration
// says).
template <class A, class B>
struct SameCall : std::false_type {};
// Matches only when both arguments are function pointers; any other pair falls to the primary
// template above, which is false.
template <class R1, class... A1, class R2, class... A2>
struct SameCall<R1 (*)(A1...), R2 (*)(A2...)> {
  // Looser than is_same on purpose: uint32_t and DWORD are different types under mingw, unsigned
  // int and unsigned long, yet both are 4 bytes, unsigned and no pointer, so they count as the
  // same. For two pointers only the size and the fact of being pointers count; what they point to
  // is not compared.
  template <class X, class Y>
  static constexpr bool same = sizeof(X) == sizeof(Y) && std::is_pointer_v<X> == std::is_pointer_v<Y> &&
                               std::is_signed_v<X> == std::is_signed_v<Y>;
  // The return type must be identical, with none of the leeway given to parameters. Parameters are
  // compared pairwise by position, and the fold over an empty list is true, so two functions
  // without parameters match on the return type alone.
  static constexpr bool value = std::is_same_v<R1, R2> && sizeof...(A1) == sizeof...(A2) && (same<A1, A2> && ...);
};

namespace {

using namespace tv::sys;

// ---- general records ---------------------------------------------------------
SAME_RECORD(DataBlob, DATA_BLOB);
// In a 64-bit build the 4-byte count is followed by 4 bytes of padding, so the pointer sits at
// offset 8 and the record takes 16 bytes.
SAME_FIELD(DataBlob, cbData, DATA_BLOB, cbData);
SAME_FIELD(DataBlob, pbData, DATA_BLOB, pbData);

// Size and alignment alone would not notice two fields of the same type changing places: with Left
// and Top swapped this record is still four 4-byte numbers, 16 bytes in all. The field lines below
// catch that, which is why a record gets both kinds of check.
SAME_RECORD(Rect, RECT);
SAME_FIELD(Rect, Left, RECT, left);
SAME_FIELD(Rect, Top, RECT, top);
SAME_FIELD(Rect, Right, RECT, right);
SAME_FIELD(Rect, Bottom, RECT, bottom);

SAME_RECORD(MonitorInfo, MONITORINFO);
// The caller stores the record's size here before asking Windows to fill it, so a wrong sizeof
// would make the call fail: 4 + 16 + 16 + 4 = 40 bytes.
SAME_FIELD(MonitorInfo, cbSize, MONITORINFO, cbSize);
SAME_FIELD(MonitorInfo, rcMonitor, MONITORINFO, rcMonitor);
SAME_FIELD(MonitorInfo, rcWork, MONITORINFO, rcWork);
SAME_FIELD(MonitorInfo, dwFlags, MONITORINFO, dwFlags);

// The namespace is spelled out because Windows has an enumerator called TokenElevation at global
// scope. With the using directive above, the bare name would be ambiguous. TokenGroups and
// TokenUser below need it for the same reason.
SAME_RECORD(tv::sys::TokenElevation, TOKEN_ELEVATION);
SAME_FIELD(tv::sys::TokenElevation, TokenIsElevated, TOKEN_ELEVATION, TokenIsElevated);

// Two 32-bit halves, aligned to 4. A single 64-bit integer would have the same 8 bytes but an
// alignment of 8, and would move the fields of records that embed this one.
SAME_RECORD(FileTime, FILETIME);
SAME_FIELD(FileTime, dwLowDateTime, FILETIME, dwLowDateTime);
SAME_FIELD(FileTime, dwHighDateTime, FILETIME, dwHighDateTime);

// A pointer and a 4-byte mask, padded to 16 bytes in a 64-bit build. The padding counts:
// TokenGroups holds an array of these, and a wrong size would put the second entry in the wrong
// place.
SAME_RECORD(SidAndAttributes, SID_AND_ATTRIBUTES);
SAME_FIELD(SidAndAttributes, Sid, SID_AND_ATTRIBUTES, Sid);
SAME_FIELD(SidAndAttributes, Attributes, SID_AND_ATTRIBUTES, Attributes);

SAME_RECORD(tv::sys::TokenGroups, TOKEN_GROUPS);
SAME_FIELD(tv::sys::TokenGroups, GroupCount, TOKEN_GROUPS, GroupCount);
// Windows declares one element, but GroupCount says how many really follow in the buffer. Ours
// must declare one as well, since both the size of this field and that of the whole record are
// compared.
SAME_FIELD(tv::sys::TokenGroups, Groups, TOKEN_GROUPS, Groups);

SAME_RECORD(tv::sys::TokenUser, TOKEN_USER);
SAME_FIELD(tv::sys::TokenUser, User, TOKEN_USER, User);

SAME_RECORD(SecurityAttributes, SECURITY_ATTRIBUTES);
SAME_FIELD(SecurityAttributes, nLength, SECURITY_ATTRIBUTES, nLength);
SAME_FIELD(SecurityAttributes, lpSecurityDescriptor, SECURITY_ATTRIBUTES, lpSecurityDescriptor);
// A 4-byte BOOL, not a one-byte flag. Together with the padding after nLength and at the end, the
// record comes to 24 bytes in a 64-bit build.
SAME_FIELD(SecurityAttributes, bInheritHandle, SECURITY_ATTRIBUTES, bInheritHandle);

SAME_RECORD(StartupInfoW, STARTUPINFOW);
// Holds the size of the record handed to CreateProcess: 104 bytes for this one in a 64-bit build,
// or the larger size of StartupInfoExW when that is passed.
SAME_FIELD(StartupInfoW, cb, STARTUPINFOW, cb);
SAME_FIELD(StartupInfoW, lpReserved, STARTUPINFOW, lpReserved);
SAME_FIELD(StartupInfoW, lpDesktop, STARTUPINFOW, lpDesktop);
SAME_FIELD(StartupInfoW, lpTitle, STARTUPINFOW, lpTitle);
SAME_FIELD(StartupInfoW, dwX, STARTUPINFOW, dwX);
SAME_FIELD(StartupInfoW, dwY, STARTUPINFOW, dwY);
SAME_FIELD(StartupInfoW, dwXSize, STARTUPINFOW, dwXSize);
SAME_FIELD(StartupInfoW, dwYSize, STARTUPINFOW, dwYSize);
SAME_FIELD(StartupInfoW, dwXCountChars, STARTUPINFOW, dwXCountChars);
SAME_FIELD(StartupInfoW, dwYCountChars, STARTUPINFOW, dwYCountChars);
SAME_FIELD(StartupInfoW, dwFillAttribute, STARTUPINFOW, dwFillAttribute);
SAME_FIELD(StartupInfoW, dwFlags, STARTUPINFOW, dwFlags);
// Two 16-bit fields share one 4-byte slot here, at offsets 64 and 66 in a 64-bit build. Four bytes
// of padding then bring lpReserved2 to 72. Widening either one to 32 bits would break these
// offsets.
SAME_FIELD(StartupInfoW, wShowWindow, STARTUPINFOW, wShowWindow);
SAME_FIELD(StartupInfoW, cbReserved2, STARTUPINFOW, cbReserved2);
SAME_FIELD(StartupInfoW, lpReserved2, STARTUPINFOW, lpReserved2);
// The three standard handles are used only when dwFlags has kStartfUseStdHandles set.
SAME_FIELD(StartupInfoW, hStdInput, STARTUPINFOW, hStdInput);
SAME_FIELD(StartupInfoW, hStdOutput, STARTUPINFOW, hStdOutput);
SAME_FIELD(StartupInfoW, hStdError, STARTUPINFOW, hStdError);

SAME_RECORD(StartupInfoExW, STARTUPINFOEXW);
// Must stay first: CreateProcess takes a pointer to the plain record and reaches the attribute
// list behind it only when kExtendedStartupInfoPresent is given.
SAME_FIELD(StartupInfoExW, StartupInfo, STARTUPINFOEXW, StartupInfo);
SAME_FIELD(StartupInfoExW, lpAttributeList, STARTUPINFOEXW, lpAttributeList);

SAME_RECORD(ProcessInformation, PROCESS_INFORMATION);
SAME_FIELD(ProcessInformation, hProcess, PROCESS_INFORMATION, hProcess);
SAME_FIELD(ProcessInformation, hThread, PROCESS_INFORMATION, hThread);
// The two ids have the same type and lie next to each other, so only their offsets, 16 and 20 in a
// 64-bit build, tell them apart.
SAME_FIELD(ProcessInformation, dwProcessId, PROCESS_INFORMATION, dwProcessId);
SAME_FIELD(ProcessInformation, dwThreadId, PROCESS_INFORMATION, dwThreadId);

// ---- general constants -------------------------------------------------------
SAME_VALUE(kCryptProtectUiForbidden, CRYPTPROTECT_UI_FORBIDDEN);
// By default CryptProtectData ties the result to the current user; with this flag any user on the
// same computer can decrypt it.
SAME_VALUE(kCryptProtectLocalMachine, CRYPTPROTECT_LOCAL_MACHINE);
SAME_VALUE(kTokenQuery, TOKEN_QUERY);
// The leading :: picks the Windows enumerator, because tv::sys has records with these three names.
SAME_VALUE(kTokenUser, ::TokenUser);
SAME_VALUE(kTokenGroups, ::TokenGroups);
SAME_VALUE(kTokenElevation, ::TokenElevation);
SAME_VALUE(kStartfUseShowWindow, STARTF_USESHOWWINDOW);
SAME_VALUE(kStartfUseStdHandles, STARTF_USESTDHANDLES);
SAME_VALUE(kCreateNoWindow, CREATE_NO_WINDOW);
SAME_VALUE(kExtendedStartupInfoPresent, EXTENDED_STARTUPINFO_PRESENT);
SAME_VALUE(kCreateUnicodeEnvironment, CREATE_UNICODE_ENVIRONMENT);
// Limits inheritance to the handles named in the attribute list. It goes with StartupInfoExW and
// kExtendedStartupInfoPresent.
SAME_VALUE(kProcThreadAttributeHandleList, PROC_THREAD_ATTRIBUTE_HANDLE_LIST);
SAME_VALUE(kWaitObject0, WAIT_OBJECT_0);
// Waiting has more than two outcomes: 0 for a signalled object, 258 for a timeout, and 0xFFFFFFFF
// for a failed wait.
SAME_VALUE(kWaitTimeout, WAIT_TIMEOUT);
SAME_VALUE(kHandleFlagInherit, HANDLE_FLAG_INHERIT);
SAME_VALUE(kInfinite, INFINITE);
SAME_VALUE(kGenericRead, GENERIC_READ);
SAME_VALUE(kGenericWrite, GENERIC_WRITE);
SAME_VALUE(kFileShareRead, FILE_SHARE_READ);
SAME_VALUE(kCreateAlways, CREATE_ALWAYS);
SAME_VALUE(kOpenExisting, OPEN_EXISTING);
SAME_VALUE(kFileAttributeDirectory, FILE_ATTRIBUTE_DIRECTORY);
SAME_VALUE(kFileAttributeNormal, FILE_ATTRIBUTE_NORMAL);
// GetFileAttributes returns this on failure. It has all 32 bits set, so it must be ruled out
// before a single attribute is tested; otherwise a missing path would look like a directory.
SAME_VALUE(kInvalidFileAttributes, INVALID_FILE_ATTRIBUTES);
SAME_VALUE(kMoveFileReplaceExisting, MOVEFILE_REPLACE_EXISTING);
SAME_VALUE(kMoveFileWriteThrough, MOVEFILE_WRITE_THROUGH);
// Covers the folder of the library being loaded, and needs a full path to work from.
SAME_VALUE(kLoadLibrarySearchDllLoadDir, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
SAME_VALUE(kLoadLibrarySearchApplicationDir, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
SAME_VALUE(kLoadLibrarySearchUserDirs, LOAD_LIBRARY_SEARCH_USER_DIRS);
SAME_VALUE(kLoadLibrarySearchSystem32, LOAD_LIBRARY_SEARCH_SYSTEM32);
// A bit of its own, 0x1000, that stands for the application, user and System32 folders together.
// It is not the sum of those three flags, which would be 0xE00.
SAME_VALUE(kLoadLibrarySearchDefaultDirs, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
// The names come from an enum that counts from zero. The four physical forms repeat the order of
// the first four, so each is 4 higher than its partner: the DNS host name is 1 and the physical
// DNS host name is 5.
SAME_VALUE(kComputerNameNetBIOS, ComputerNameNetBIOS);
SAME_VALUE(kComputerNameDnsHostname, ComputerNameDnsHostname);
SAME_VALUE(kComputerNameDnsDomain, ComputerNameDnsDomain);
SAME_VALUE(kComputerNameDnsFullyQualified, ComputerNameDnsFullyQualified);
SAME_VALUE(kComputerNamePhysicalNetBIOS, ComputerNamePhysicalNetBIOS);
SAME_VALUE(kComputerNamePhysicalDnsHostname, ComputerNamePhysicalDnsHostname);
SAME_VALUE(kComputerNamePhysicalDnsDomain, ComputerNamePhysicalDnsDomain);
SAME_VALUE(kComputerNamePhysicalDnsFullyQualified, ComputerNamePhysicalDnsFullyQualified);
// The button sets are numbers from 0 to 6, not separate bits, so two of them cannot be combined.
SAME_VALUE(kMbOk, MB_OK);
SAME_VALUE(kMbOkCancel, MB_OKCANCEL);
SAME_VALUE(kMbAbortRetryIgnore, MB_ABORTRETRYIGNORE);
SAME_VALUE(kMbYesNoCancel, MB_YESNOCANCEL);
SAME_VALUE(kMbYesNo, MB_YESNO);
SAME_VALUE(kMbRetryCancel, MB_RETRYCANCEL);
SAME_VALUE(kMbCancelTryContinue, MB_CANCELTRYCONTINUE);
// Cuts the button set out of a full style value. A yes/no box with a warning icon is 0x34, and
// 0x34 & 0xF gives 4, which is kMbYesNo.
SAME_VALUE(kMbTypeMask, MB_TYPEMASK);
SAME_VALUE(kMbIconError, MB_ICONERROR);
SAME_VALUE(kMbIconWarning, MB_ICONWARNING);
// These are the ids a message box returns. They start at 1, because 0 means the box could not be
// shown.
SAME_VALUE(kIdOk, IDOK);
SAME_VALUE(kIdCancel, IDCANCEL);
SAME_VALUE(kIdAbort, IDABORT);
SAME_VALUE(kIdRetry, IDRETRY);
SAME_VALUE(kIdIgnore, IDIGNORE);
SAME_VALUE(kIdYes, IDYES);
SAME_VALUE(kIdNo, IDNO);
// The numbering jumps here from 7 to 10, as 8 and 9 belong to the close and help buttons.
SAME_VALUE(kIdTryAgain, IDTRYAGAIN);
SAME_VALUE(kIdContinue, IDCONTINUE);

// ---- WinHTTP values of the transport ------------------------------------------
namespace wh = tv::api::winhttp;

SAME_VALUE(wh::kAccessTypeDefaultProxy, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
SAME_VALUE(wh::kAccessTypeAutomaticProxy, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY);
SAME_VALUE(wh::kFlagSecure, WINHTTP_FLAG_SECURE);
SAME_VALUE(wh::kAddReqFlagAdd, WINHTTP_ADDREQ_FLAG_ADD);
SAME_VALUE(wh::kAddReqFlagReplace, WINHTTP_ADDREQ_FLAG_REPLACE);
SAME_VALUE(wh::kQueryStatusCode, WINHTTP_QUERY_STATUS_CODE);
// Combined with kQueryStatusCode by OR, this makes WinHTTP write the status as a 32-bit number;
// without it the header comes back as text.
SAME_VALUE(wh::kQueryFlagNumber, WINHTTP_QUERY_FLAG_NUMBER);
SAME_VALUE(wh::kOptionReceiveTimeout, WINHTTP_OPTION_RECEIVE_TIMEOUT);
SAME_VALUE(wh::kOptionReceiveResponseTimeout, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT);
// The option number, while kDisableRedirects is a bit in the value stored under it. The two belong
// to different arguments of the same call.
SAME_VALUE(wh::kOptionDisableFeature, WINHTTP_OPTION_DISABLE_FEATURE);
SAME_VALUE(wh::kDisableRedirects, WINHTTP_DISABLE_REDIRECTS);
SAME_VALUE(wh::kFlagAsync, WINHTTP_FLAG_ASYNC);
SAME_VALUE(wh::kOptionContextValue, WINHTTP_OPTION_CONTEXT_VALUE);
// This is the last notification for a handle, so the context given through kOptionContextValue has
// to live until it arrives.
SAME_VALUE(wh::kStatusHandleClosing, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
SAME_VALUE(wh::kStatusHeadersAvailable, WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE);
SAME_VALUE(wh::kStatusDataAvailable, WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE);
SAME_VALUE(wh::kStatusReadComplete, WINHTTP_CALLBACK_STATUS_READ_COMPLETE);
SAME_VALUE(wh::kStatusRequestError, WINHTTP_CALLBACK_STATUS_REQUEST_ERROR);
SAME_VALUE(wh::kStatusSendRequestComplete, WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
// A mask over the completion notifications, including the request error. It does not cover the
// closing of a handle, so that bit has to be added to hear about it.
SAME_VALUE(wh::kCallbackFlagAllCompletions, WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS);
// Notification masks are built from the status bits themselves, so the flag and
// kStatusHandleClosing share one Windows value. The wider Windows mask for handles would also
// report their creation.
SAME_VALUE(wh::kCallbackFlagHandleClosing, WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING);
SAME_VALUE(wh::kInvalidStatusCallback, -1);  // WINHTTP_INVALID_STATUS_CALLBACK is a cast: checked where it runs
SAME_RECORD(wh::AsyncResult, WINHTTP_ASYNC_RESULT);
// Pointer-sized, so 8 bytes in a 64-bit build, with dwError behind it at offset 8.
SAME_FIELD(wh::AsyncResult, dwResult, WINHTTP_ASYNC_RESULT, dwResult);
SAME_FIELD(wh::AsyncResult, dwError, WINHTTP_ASYNC_RESULT, dwError);
// A different number or width of parameters would make the callback read the wrong registers or
// stack slots. The test is SameCall rather than is_same because our integer types may differ from
// those of Windows in name only. The handle must be a pointer on our side too, as HINTERNET is
// one.
static_assert(SameCall<wh::StatusCallback, WINHTTP_STATUS_CALLBACK>::value,
              "the status callback's signature differs from WINHTTP_STATUS_CALLBACK");

// ---- Winsock values of the UDP bind -----------------------------------------
namespace ws = tv::awg::winsock;

// MAKEWORD puts the major version in the low byte and the minor in the high one, so 2.2 is 0x0202,
// or 514.
SAME_VALUE(tv::sys::winsock::kVersion22, MAKEWORD(2, 2));
// At least as large is enough here: WSAStartup fills the room it is given, and this line compares
// no field within it.
static_assert(tv::sys::winsock::kDataRoom >= sizeof(WSADATA), "WSAStartup would write past its record");
// This option and its IPv6 partner have the same number, 31; the level passed to setsockopt tells
// them apart. They also take the interface index differently: in network byte order for IPv4, in
// host order for IPv6.
SAME_VALUE(ws::kIpUnicastIf, IP_UNICAST_IF);
SAME_VALUE(ws::kIpv6UnicastIf, IPV6_UNICAST_IF);
SAME_VALUE(ws::kShutdownBoth, SD_BOTH);
// Windows defines this as the complement of SO_REUSEADDR: that option is 4, so this one is -5. The
// negative number is intended.
SAME_VALUE(ws::kExclusiveAddressUse, SO_EXCLUSIVEADDRUSE);
// Winsock defines its error numbers as signed integers. The casts make these comparisons unsigned
// and change nothing, since the numbers are positive: WSAEACCES is 10013.
SAME_VALUE(ws::kAccessDenied, uint32_t(WSAEACCES));
SAME_VALUE(ws::kMessageSize, uint32_t(WSAEMSGSIZE));
SAME_VALUE(ws::kAddressInUse, uint32_t(WSAEADDRINUSE));
SAME_VALUE(ws::kNetworkReset, uint32_t(WSAENETRESET));
// On a UDP socket this does not mean that a connection ended. It can appear on a receive after an
// earlier datagram was answered with an ICMP port unreachable.
SAME_VALUE(ws::kConnectionReset, uint32_t(WSAECONNRESET));

// ---- IP Helper rows ----------------------------------------------------------
namespace ip = tv::winipcfg;

// Windows declares a union of the IPv4 and IPv6 socket addresses, 28 bytes with an alignment of 4.
// Both start with the family, which decides how to read the rest, so the family is the one field
// compared.
SAME_RECORD(ip::RawSockaddrInet, SOCKADDR_INET);
SAME_FIELD(ip::RawSockaddrInet, Family, SOCKADDR_INET, si_family);

SAME_RECORD(ip::IPAddressPrefix, IP_ADDRESS_PREFIX);
SAME_FIELD(ip::IPAddressPrefix, Prefix, IP_ADDRESS_PREFIX, Prefix);
// One byte after the 28-byte address; three bytes of padding round the record up to 32.
SAME_FIELD(ip::IPAddressPrefix, PrefixLength, IP_ADDRESS_PREFIX, PrefixLength);

SAME_RECORD(ip::MibUnicastIPAddressRow, MIB_UNICASTIPADDRESS_ROW);
SAME_FIELD(ip::MibUnicastIPAddressRow, Address, MIB_UNICASTIPADDRESS_ROW, Address);
// The address ends at 28, but the 64-bit interface id needs an offset divisible by 8, so it starts
// at 32. The macro takes both field names because our spelling of some differs from that of
// Windows.
SAME_FIELD(ip::MibUnicastIPAddressRow, InterfaceLUID, MIB_UNICASTIPADDRESS_ROW, InterfaceLuid);
SAME_FIELD(ip::MibUnicastIPAddressRow, InterfaceIndex, MIB_UNICASTIPADDRESS_ROW, InterfaceIndex);
SAME_FIELD(ip::MibUnicastIPAddressRow, PrefixOrigin, MIB_UNICASTIPADDRESS_ROW, PrefixOrigin);
SAME_FIELD(ip::MibUnicastIPAddressRow, SuffixOrigin, MIB_UNICASTIPADDRESS_ROW, SuffixOrigin);
SAME_FIELD(ip::MibUnicastIPAddressRow, ValidLifetime, MIB_UNICASTIPADDRESS_ROW, ValidLifetime);
SAME_FIELD(ip::MibUnicastIPAddressRow, PreferredLifetime, MIB_UNICASTIPADDRESS_ROW, PreferredLifetime);
// This and SkipAsSource are single bytes, at 60 and 61, and DadState follows at 64.
SAME_FIELD(ip::MibUnicastIPAddressRow, OnLinkPrefixLength, MIB_UNICASTIPADDRESS_ROW, OnLinkPrefixLength);
SAME_FIELD(ip::MibUnicastIPAddressRow, SkipAsSource, MIB_UNICASTIPADDRESS_ROW, SkipAsSource);
SAME_FIELD(ip::MibUnicastIPAddressRow, DadState, MIB_UNICASTIPADDRESS_ROW, DadState);
SAME_FIELD(ip::MibUnicastIPAddressRow, ScopeId, MIB_UNICASTIPADDRESS_ROW, ScopeId);
// A 64-bit time: ScopeId ends at 68, so this starts at 72 and the record is 80 bytes long.
SAME_FIELD(ip::MibUnicastIPAddressRow, CreationTimeStamp, MIB_UNICASTIPADDRESS_ROW, CreationTimeStamp);

SAME_RECORD(ip::MibIPforwardRow2, MIB_IPFORWARD_ROW2);
SAME_FIELD(ip::MibIPforwardRow2, InterfaceLUID, MIB_IPFORWARD_ROW2, InterfaceLuid);
SAME_FIELD(ip::MibIPforwardRow2, InterfaceIndex, MIB_IPFORWARD_ROW2, InterfaceIndex);
SAME_FIELD(ip::MibIPforwardRow2, DestinationPrefix, MIB_IPFORWARD_ROW2, DestinationPrefix);
SAME_FIELD(ip::MibIPforwardRow2, NextHop, MIB_IPFORWARD_ROW2, NextHop);
// A single byte at offset 72, followed by three of padding before the 32-bit lifetimes begin at
// 76.
SAME_FIELD(ip::MibIPforwardRow2, SitePrefixLength, MIB_IPFORWARD_ROW2, SitePrefixLength);
SAME_FIELD(ip::MibIPforwardRow2, ValidLifetime, MIB_IPFORWARD_ROW2, ValidLifetime);
SAME_FIELD(ip::MibIPforwardRow2, PreferredLifetime, MIB_IPFORWARD_ROW2, PreferredLifetime);
SAME_FIELD(ip::MibIPforwardRow2, Metric, MIB_IPFORWARD_ROW2, Metric);
SAME_FIELD(ip::MibIPforwardRow2, Protocol, MIB_IPFORWARD_ROW2, Protocol);
// The four flags from here to Immortal are one-byte BOOLEANs that fill offsets 92 to 95, with Age
// at 96. Declared as 4-byte BOOLs they would push Age to 108.
SAME_FIELD(ip::MibIPforwardRow2, Loopback, MIB_IPFORWARD_ROW2, Loopback);
SAME_FIELD(ip::MibIPforwardRow2, AutoconfigureAddress, MIB_IPFORWARD_ROW2, AutoconfigureAddress);
SAME_FIELD(ip::MibIPforwardRow2, Publish, MIB_IPFORWARD_ROW2, Publish);
SAME_FIELD(ip::MibIPforwardRow2, Immortal, MIB_IPFORWARD_ROW2, Immortal);
SAME_FIELD(ip::MibIPforwardRow2, Age, MIB_IPFORWARD_ROW2, Age);
SAME_FIELD(ip::MibIPforwardRow2, Origin, MIB_IPFORWARD_ROW2, Origin);

SAME_RECORD(ip::MibIPInterfaceRow, MIB_IPINTERFACE_ROW);
// The family takes only 2 bytes, and 6 bytes of padding follow before the 64-bit interface id at
// offset 8.
SAME_FIELD(ip::MibIPInterfaceRow, Family, MIB_IPINTERFACE_ROW, Family);
SAME_FIELD(ip::MibIPInterfaceRow, InterfaceLUID, MIB_IPINTERFACE_ROW, InterfaceLuid);
SAME_FIELD(ip::MibIPInterfaceRow, InterfaceIndex, MIB_IPINTERFACE_ROW, InterfaceIndex);
SAME_FIELD(ip::MibIPInterfaceRow, MaxReassemblySize, MIB_IPINTERFACE_ROW, MaxReassemblySize);
SAME_FIELD(ip::MibIPInterfaceRow, InterfaceIdentifier, MIB_IPINTERFACE_ROW, InterfaceIdentifier);
SAME_FIELD(ip::MibIPInterfaceRow, MinRouterAdvertisementInterval, MIB_IPINTERFACE_ROW, MinRouterAdvertisementInterval);
SAME_FIELD(ip::MibIPInterfaceRow, MaxRouterAdvertisementInterval, MIB_IPINTERFACE_ROW, MaxRouterAdvertisementInterval);
// Nine one-byte flags run from offset 40 to 48, up to and including AdvertiseDefaultRoute. Padding
// then brings RouterDiscoveryBehavior to 52, so losing one flag would shift its neighbours without
// moving the later fields; the check of each flag shows it.
SAME_FIELD(ip::MibIPInterfaceRow, AdvertisingEnabled, MIB_IPINTERFACE_ROW, AdvertisingEnabled);
SAME_FIELD(ip::MibIPInterfaceRow, ForwardingEnabled, MIB_IPINTERFACE_ROW, ForwardingEnabled);
SAME_FIELD(ip::MibIPInterfaceRow, WeakHostSend, MIB_IPINTERFACE_ROW, WeakHostSend);
SAME_FIELD(ip::MibIPInterfaceRow, WeakHostReceive, MIB_IPINTERFACE_ROW, WeakHostReceive);
SAME_FIELD(ip::MibIPInterfaceRow, UseAutomaticMetric, MIB_IPINTERFACE_ROW, UseAutomaticMetric);
SAME_FIELD(ip::MibIPInterfaceRow, UseNeighborUnreachabilityDetection, MIB_IPINTERFACE_ROW,
           UseNeighborUnreachabilityDetection);
SAME_FIELD(ip::MibIPInterfaceRow, ManagedAddressConfigurationSupported, MIB_IPINTERFACE_ROW,
           ManagedAddressConfigurationSupported);
SAME_FIELD(ip::MibIPInterfaceRow, OtherStatefulConfigurationSupported, MIB_IPINTERFACE_ROW,
           OtherStatefulConfigurationSupported);
SAME_FIELD(ip::MibIPInterfaceRow, AdvertiseDefaultRoute, MIB_IPINTERFACE_ROW, AdvertiseDefaultRoute);
SAME_FIELD(ip::MibIPInterfaceRow, RouterDiscoveryBehavior, MIB_IPINTERFACE_ROW, RouterDiscoveryBehavior);
SAME_FIELD(ip::MibIPInterfaceRow, DadTransmits, MIB_IPINTERFACE_ROW, DadTransmits);
SAME_FIELD(ip::MibIPInterfaceRow, BaseReachableTime, MIB_IPINTERFACE_ROW, BaseReachableTime);
SAME_FIELD(ip::MibIPInterfaceRow, RetransmitTime, MIB_IPINTERFACE_ROW, RetransmitTime);
SAME_FIELD(ip::MibIPInterfaceRow, PathMTUDiscoveryTimeout, MIB_IPINTERFACE_ROW, PathMtuDiscoveryTimeout);
SAME_FIELD(ip::MibIPInterfaceRow, LinkLocalAddressBehavior, MIB_IPINTERFACE_ROW, LinkLocalAddressBehavior);
SAME_FIELD(ip::MibIPInterfaceRow, LinkLocalAddressTimeout, MIB_IPINTERFACE_ROW, LinkLocalAddressTimeout);
// An array of 16 zone numbers, 64 bytes in all. The size part of the check catches a shorter array
// here, by name, before the later fields are looked at.
SAME_FIELD(ip::MibIPInterfaceRow, ZoneIndices, MIB_IPINTERFACE_ROW, ZoneIndices);
SAME_FIELD(ip::MibIPInterfaceRow, SitePrefixLength, MIB_IPINTERFACE_ROW, SitePrefixLength);
SAME_FIELD(ip::MibIPInterfaceRow, Metric, MIB_IPINTERFACE_ROW, Metric);
SAME_FIELD(ip::MibIPInterfaceRow, NLMTU, MIB_IPINTERFACE_ROW, NlMtu);
// Four more one-byte flags, which exactly fill the 4 bytes before ReachableTime.
SAME_FIELD(ip::MibIPInterfaceRow, Connected, MIB_IPINTERFACE_ROW, Connected);
SAME_FIELD(ip::MibIPInterfaceRow, SupportsWakeUpPatterns, MIB_IPINTERFACE_ROW, SupportsWakeUpPatterns);
SAME_FIELD(ip::MibIPInterfaceRow, SupportsNeighborDiscovery, MIB_IPINTERFACE_ROW, SupportsNeighborDiscovery);
SAME_FIELD(ip::MibIPInterfaceRow, SupportsRouterDiscovery, MIB_IPINTERFACE_ROW, SupportsRouterDiscovery);
SAME_FIELD(ip::MibIPInterfaceRow, ReachableTime, MIB_IPINTERFACE_ROW, ReachableTime);
// One byte of bit-fields on the Windows side. Only its place and size are compared, not the
// meaning of single bits.
SAME_FIELD(ip::MibIPInterfaceRow, TransmitOffload, MIB_IPINTERFACE_ROW, TransmitOffload);
SAME_FIELD(ip::MibIPInterfaceRow, ReceiveOffload, MIB_IPINTERFACE_ROW, ReceiveOffload);
SAME_FIELD(ip::MibIPInterfaceRow, DisableDefaultRoutes, MIB_IPINTERFACE_ROW, DisableDefaultRoutes);

SAME_RECORD(ip::MibIfRow2, MIB_IF_ROW2);
SAME_FIELD(ip::MibIfRow2, InterfaceLUID, MIB_IF_ROW2, InterfaceLuid);
SAME_FIELD(ip::MibIfRow2, InterfaceIndex, MIB_IF_ROW2, InterfaceIndex);
SAME_FIELD(ip::MibIfRow2, InterfaceGUID, MIB_IF_ROW2, InterfaceGuid);
// Room for 256 characters and the terminating zero, 257 × 2 = 514 bytes. Alias starts at 28 and so
// ends at 542, where Description of the same size begins; that one ends at 1056, already aligned
// for the length that follows.
SAME_FIELD(ip::MibIfRow2, Alias, MIB_IF_ROW2, Alias);
SAME_FIELD(ip::MibIfRow2, Description, MIB_IF_ROW2, Description);
SAME_FIELD(ip::MibIfRow2, PhysicalAddressLength, MIB_IF_ROW2, PhysicalAddressLength);
// Up to 32 bytes, of which PhysicalAddressLength says how many count.
SAME_FIELD(ip::MibIfRow2, PhysicalAddress, MIB_IF_ROW2, PhysicalAddress);
SAME_FIELD(ip::MibIfRow2, PermanentPhysicalAddress, MIB_IF_ROW2, PermanentPhysicalAddress);
SAME_FIELD(ip::MibIfRow2, MTU, MIB_IF_ROW2, Mtu);
SAME_FIELD(ip::MibIfRow2, Type, MIB_IF_ROW2, Type);
SAME_FIELD(ip::MibIfRow2, TunnelType, MIB_IF_ROW2, TunnelType);
SAME_FIELD(ip::MibIfRow2, MediaType, MIB_IF_ROW2, MediaType);
SAME_FIELD(ip::MibIfRow2, PhysicalMediumType, MIB_IF_ROW2, PhysicalMediumType);
SAME_FIELD(ip::MibIfRow2, AccessType, MIB_IF_ROW2, AccessType);
SAME_FIELD(ip::MibIfRow2, DirectionType, MIB_IF_ROW2, DirectionType);
// Windows keeps a small record of status bits between DirectionType and this field. It has no line
// of its own; the offset here shows that ours leaves the right room for it.
SAME_FIELD(ip::MibIfRow2, OperStatus, MIB_IF_ROW2, OperStatus);
SAME_FIELD(ip::MibIfRow2, AdminStatus, MIB_IF_ROW2, AdminStatus);
SAME_FIELD(ip::MibIfRow2, MediaConnectState, MIB_IF_ROW2, MediaConnectState);
SAME_FIELD(ip::MibIfRow2, NetworkGUID, MIB_IF_ROW2, NetworkGuid);
SAME_FIELD(ip::MibIfRow2, ConnectionType, MIB_IF_ROW2, ConnectionType);
SAME_FIELD(ip::MibIfRow2, TransmitLinkSpeed, MIB_IF_ROW2, TransmitLinkSpeed);
SAME_FIELD(ip::MibIfRow2, ReceiveLinkSpeed, MIB_IF_ROW2, ReceiveLinkSpeed);
SAME_FIELD(ip::MibIfRow2, InOctets, MIB_IF_ROW2, InOctets);
// The last of 18 counters of 8 bytes each. With InOctets at 1208, this one must be at 1208 + 17 ×
// 8 = 1344, so comparing the first and the last fixes the length of the run between them.
SAME_FIELD(ip::MibIfRow2, OutQLen, MIB_IF_ROW2, OutQLen);

SAME_RECORD(ip::SocketAddress, SOCKET_ADDRESS);
SAME_FIELD(ip::SocketAddress, lpSockaddr, SOCKET_ADDRESS, lpSockaddr);
// The length goes with the pointer before it: it tells how many bytes of the socket address are
// valid.
SAME_FIELD(ip::SocketAddress, iSockaddrLength, SOCKET_ADDRESS, iSockaddrLength);

// Windows starts this record with a union that forces 8-byte alignment and holds the length and
// flags, so Next is at offset 8. It links the addresses of one adapter, with null at the end.
SAME_FIELD(ip::IPAdapterUnicastAddress, Next, IP_ADAPTER_UNICAST_ADDRESS_LH, Next);
SAME_FIELD(ip::IPAdapterUnicastAddress, Address, IP_ADAPTER_UNICAST_ADDRESS_LH, Address);
// Present in the _LH form of the record and absent from the older _XP form, so the form named here
// matters.
SAME_FIELD(ip::IPAdapterUnicastAddress, OnLinkPrefixLength, IP_ADAPTER_UNICAST_ADDRESS_LH, OnLinkPrefixLength);
SAME_RECORD(ip::IPAdapterUnicastAddress, IP_ADAPTER_UNICAST_ADDRESS_LH);

SAME_RECORD(ip::IPAdapterAddresses, IP_ADAPTER_ADDRESSES_LH);
// Sits inside an unnamed union in the Windows header, which offsetof can still reach.
SAME_FIELD(ip::IPAdapterAddresses, IfIndex, IP_ADAPTER_ADDRESSES_LH, IfIndex);
SAME_FIELD(ip::IPAdapterAddresses, Next, IP_ADAPTER_ADDRESSES_LH, Next);
SAME_FIELD(ip::IPAdapterAddresses, AdapterName, IP_ADAPTER_ADDRESSES_LH, AdapterName);
SAME_FIELD(ip::IPAdapterAddresses, FirstUnicastAddress, IP_ADAPTER_ADDRESSES_LH, FirstUnicastAddress);
SAME_FIELD(ip::IPAdapterAddresses, FirstDNSServerAddress, IP_ADAPTER_ADDRESSES_LH, FirstDnsServerAddress);
SAME_FIELD(ip::IPAdapterAddresses, DNSSuffix, IP_ADAPTER_ADDRESSES_LH, DnsSuffix);
SAME_FIELD(ip::IPAdapterAddresses, FriendlyName, IP_ADAPTER_ADDRESSES_LH, FriendlyName);
// Only 8 bytes here, against 32 for the field of the same name in MibIfRow2.
SAME_FIELD(ip::IPAdapterAddresses, PhysicalAddress, IP_ADAPTER_ADDRESSES_LH, PhysicalAddress);
SAME_FIELD(ip::IPAdapterAddresses, Flags, IP_ADAPTER_ADDRESSES_LH, Flags);
SAME_FIELD(ip::IPAdapterAddresses, MTU, IP_ADAPTER_ADDRESSES_LH, Mtu);
SAME_FIELD(ip::IPAdapterAddresses, IfType, IP_ADAPTER_ADDRESSES_LH, IfType);
SAME_FIELD(ip::IPAdapterAddresses, OperStatus, IP_ADAPTER_ADDRESSES_LH, OperStatus);
SAME_FIELD(ip::IPAdapterAddresses, ZoneIndices, IP_ADAPTER_ADDRESSES_LH, ZoneIndices);
SAME_FIELD(ip::IPAdapterAddresses, TransmitLinkSpeed, IP_ADAPTER_ADDRESSES_LH, TransmitLinkSpeed);
SAME_FIELD(ip::IPAdapterAddresses, IPv4Metric, IP_ADAPTER_ADDRESSES_LH, Ipv4Metric);
SAME_FIELD(ip::IPAdapterAddresses, Luid, IP_ADAPTER_ADDRESSES_LH, Luid);
SAME_FIELD(ip::IPAdapterAddresses, DHCPv4Server, IP_ADAPTER_ADDRESSES_LH, Dhcpv4Server);
SAME_FIELD(ip::IPAdapterAddresses, NetworkGUID, IP_ADAPTER_ADDRESSES_LH, NetworkGuid);
SAME_FIELD(ip::IPAdapterAddresses, TunnelType, IP_ADAPTER_ADDRESSES_LH, TunnelType);
// A buffer of 130 bytes, which is not a multiple of 4, so two bytes of padding come before the
// 32-bit length behind it.
SAME_FIELD(ip::IPAdapterAddresses, DHCPv6ClientDUID, IP_ADAPTER_ADDRESSES_LH, Dhcpv6ClientDuid);
// Sits at the tail of the record, so a wrong size in a field before it would tend to show here.
SAME_FIELD(ip::IPAdapterAddresses, FirstDNSSuffix, IP_ADAPTER_ADDRESSES_LH, FirstDnsSuffix);

// The trailing underscore keeps our names clear of the Windows macros. The numbers are those of
// Windows: AF_INET6 is 23 here, not the 10 that Linux uses.
SAME_VALUE(ip::AF_INET_, AF_INET);
SAME_VALUE(ip::AF_INET6_, AF_INET6);
SAME_VALUE(ip::AF_UNSPEC_, AF_UNSPEC);
// The bare names on the right find the enumerators of Windows, because tv::winipcfg is reached
// only through the alias ip and not by a using directive.
SAME_VALUE(ip::MibParameterNotification, MibParameterNotification);
SAME_VALUE(ip::MibAddInstance, MibAddInstance);
SAME_VALUE(ip::MibDeleteInstance, MibDeleteInstance);
SAME_VALUE(ip::MibInitialNotification, MibInitialNotification);
SAME_VALUE(ip::IfOperStatusUp, IfOperStatusUp);

// ---- filtering platform records -----------------------------------------------
SAME_RECORD(fw::wtFwpmDisplayData0, FWPM_DISPLAY_DATA0);
SAME_FIELD(fw::wtFwpmDisplayData0, name, FWPM_DISPLAY_DATA0, name);
SAME_FIELD(fw::wtFwpmDisplayData0, description, FWPM_DISPLAY_DATA0, description);

SAME_RECORD(fw::wtFwpByteBlob, FWP_BYTE_BLOB);
SAME_FIELD(fw::wtFwpByteBlob, size, FWP_BYTE_BLOB, size);
// The bytes stay outside the record: a 4-byte size, padding, and a pointer at offset 8 in a 64-bit
// build.
SAME_FIELD(fw::wtFwpByteBlob, data, FWP_BYTE_BLOB, data);

// Nothing but 16 bytes with an alignment of 1, so size and alignment suffice.
SAME_RECORD(fw::wtFwpByteArray16, FWP_BYTE_ARRAY16);
SAME_RECORD(fw::wtFwpV4AddrAndMask, FWP_V4_ADDR_AND_MASK);
SAME_FIELD(fw::wtFwpV4AddrAndMask, addr, FWP_V4_ADDR_AND_MASK, addr);
SAME_FIELD(fw::wtFwpV4AddrAndMask, mask, FWP_V4_ADDR_AND_MASK, mask);
// IPv6 carries a prefix length instead of a mask: 16 + 1 = 17 bytes, with no padding because
// nothing in it needs alignment. The IPv4 form above has two 32-bit numbers, 8 bytes.
SAME_RECORD(fw::wtFwpV6AddrAndMask, FWP_V6_ADDR_AND_MASK);
SAME_FIELD(fw::wtFwpV6AddrAndMask, addr, FWP_V6_ADDR_AND_MASK, addr);
SAME_FIELD(fw::wtFwpV6AddrAndMask, prefixLength, FWP_V6_ADDR_AND_MASK, prefixLength);

SAME_RECORD(fw::wtFwpValue0, FWP_VALUE0);
SAME_FIELD(fw::wtFwpValue0, _type, FWP_VALUE0, type);
// Windows has a union here and ours a single slot, so the offset is compared with one member of
// the union. Values up to 32 bits are stored in the slot itself, while 64-bit numbers and larger
// data are reached through a pointer.
static_assert(offsetof(fw::wtFwpValue0, value) == offsetof(FWP_VALUE0, uint64), "wtFwpValue0.value moved");
SAME_RECORD(fw::wtFwpConditionValue0, FWP_CONDITION_VALUE0);

// A filter points to an array of these, so the size is also the step from one condition to the
// next: 40 bytes in a 64-bit build.
SAME_RECORD(fw::wtFwpmFilterCondition0, FWPM_FILTER_CONDITION0);
SAME_FIELD(fw::wtFwpmFilterCondition0, fieldKey, FWPM_FILTER_CONDITION0, fieldKey);
SAME_FIELD(fw::wtFwpmFilterCondition0, matchType, FWPM_FILTER_CONDITION0, matchType);
// matchType ends at 20, and the value, which holds a pointer, begins at 24.
SAME_FIELD(fw::wtFwpmFilterCondition0, conditionValue, FWPM_FILTER_CONDITION0, conditionValue);

SAME_RECORD(fw::wtFwpmSession0, FWPM_SESSION0);
SAME_FIELD(fw::wtFwpmSession0, sessionKey, FWPM_SESSION0, sessionKey);
SAME_FIELD(fw::wtFwpmSession0, displayData, FWPM_SESSION0, displayData);
SAME_FIELD(fw::wtFwpmSession0, flags, FWPM_SESSION0, flags);
SAME_FIELD(fw::wtFwpmSession0, txnWaitTimeoutInMSec, FWPM_SESSION0, txnWaitTimeoutInMSec);
SAME_FIELD(fw::wtFwpmSession0, processId, FWPM_SESSION0, processId);
SAME_FIELD(fw::wtFwpmSession0, sid, FWPM_SESSION0, sid);
SAME_FIELD(fw::wtFwpmSession0, username, FWPM_SESSION0, username);
// A 4-byte BOOL, unlike the one-byte flags of the IP Helper rows.
SAME_FIELD(fw::wtFwpmSession0, kernelMode, FWPM_SESSION0, kernelMode);

SAME_RECORD(fw::wtFwpmProvider0, FWPM_PROVIDER0);
SAME_FIELD(fw::wtFwpmProvider0, providerKey, FWPM_PROVIDER0, providerKey);
SAME_FIELD(fw::wtFwpmProvider0, displayData, FWPM_PROVIDER0, displayData);
SAME_FIELD(fw::wtFwpmProvider0, flags, FWPM_PROVIDER0, flags);
// The blob is embedded by value, 16 bytes, and not pointed to.
SAME_FIELD(fw::wtFwpmProvider0, providerData, FWPM_PROVIDER0, providerData);
SAME_FIELD(fw::wtFwpmProvider0, serviceName, FWPM_PROVIDER0, serviceName);

SAME_RECORD(fw::wtFwpmSublayer0, FWPM_SUBLAYER0);
SAME_FIELD(fw::wtFwpmSublayer0, subLayerKey, FWPM_SUBLAYER0, subLayerKey);
SAME_FIELD(fw::wtFwpmSublayer0, displayData, FWPM_SUBLAYER0, displayData);
// Windows documents this field as UINT32, mingw as UINT16; the padding
// before the next pointer makes the layouts the same.
static_assert(offsetof(fw::wtFwpmSublayer0, flags) == offsetof(FWPM_SUBLAYER0, flags));
// The flags start at 32. They end at 34 or at 36 depending on the declared width, and both round
// up to 40 for this pointer.
SAME_FIELD(fw::wtFwpmSublayer0, providerKey, FWPM_SUBLAYER0, providerKey);
SAME_FIELD(fw::wtFwpmSublayer0, providerData, FWPM_SUBLAYER0, providerData);
SAME_FIELD(fw::wtFwpmSublayer0, weight, FWPM_SUBLAYER0, weight);

SAME_RECORD(fw::wtFwpmAction0, FWPM_ACTION0);
SAME_FIELD(fw::wtFwpmAction0, _type, FWPM_ACTION0, type);
// Shares a union with the callout key in Windows. A GUID needs an alignment of only 4, so it
// follows the type directly at offset 4 and the record is 20 bytes long.
SAME_FIELD(fw::wtFwpmAction0, filterType, FWPM_ACTION0, filterType);

SAME_RECORD(fw::wtFwpmFilter0, FWPM_FILTER0);
SAME_FIELD(fw::wtFwpmFilter0, filterKey, FWPM_FILTER0, filterKey);
SAME_FIELD(fw::wtFwpmFilter0, displayData, FWPM_FILTER0, displayData);
SAME_FIELD(fw::wtFwpmFilter0, flags, FWPM_FILTER0, flags);
SAME_FIELD(fw::wtFwpmFilter0, providerKey, FWPM_FILTER0, providerKey);
SAME_FIELD(fw::wtFwpmFilter0, providerData, FWPM_FILTER0, providerData);
SAME_FIELD(fw::wtFwpmFilter0, layerKey, FWPM_FILTER0, layerKey);
SAME_FIELD(fw::wtFwpmFilter0, subLayerKey, FWPM_FILTER0, subLayerKey);
SAME_FIELD(fw::wtFwpmFilter0, weight, FWPM_FILTER0, weight);
// Must agree with the length of the array behind filterCondition, since the array carries no count
// of its own.
SAME_FIELD(fw::wtFwpmFilter0, numFilterConditions, FWPM_FILTER0, numFilterConditions);
SAME_FIELD(fw::wtFwpmFilter0, filterCondition, FWPM_FILTER0, filterCondition);
SAME_FIELD(fw::wtFwpmFilter0, action, FWPM_FILTER0, action);
// The action ends at 148, but this GUID shares a union with a 64-bit number, so it starts at 152.
// A bare GUID in our record would land at 148 without explicit padding or alignment.
static_assert(offsetof(fw::wtFwpmFilter0, providerContextKey) == offsetof(FWPM_FILTER0, providerContextKey));
// The line above compares only an offset; this one, at 168, shows that our field also takes the 16
// bytes of the union.
SAME_FIELD(fw::wtFwpmFilter0, reserved, FWPM_FILTER0, reserved);
SAME_FIELD(fw::wtFwpmFilter0, filterID, FWPM_FILTER0, filterId);
SAME_FIELD(fw::wtFwpmFilter0, effectiveWeight, FWPM_FILTER0, effectiveWeight);

// These are enumerators in mingw, not macros, so the fw:: prefix still reaches ours after the
// headers are in.
SAME_VALUE(fw::FWP_EMPTY, ::FWP_EMPTY);
SAME_VALUE(fw::FWP_UINT8, ::FWP_UINT8);
SAME_VALUE(fw::FWP_UINT16, ::FWP_UINT16);
SAME_VALUE(fw::FWP_UINT32, ::FWP_UINT32);
SAME_VALUE(fw::FWP_UINT64, ::FWP_UINT64);
// The numbering skips from 4 to 11 here, because the signed and floating-point types between them
// have no line in this list.
SAME_VALUE(fw::FWP_BYTE_ARRAY16_TYPE, ::FWP_BYTE_ARRAY16_TYPE);
SAME_VALUE(fw::FWP_BYTE_BLOB_TYPE, ::FWP_BYTE_BLOB_TYPE);
SAME_VALUE(fw::FWP_SECURITY_DESCRIPTOR_TYPE, ::FWP_SECURITY_DESCRIPTOR_TYPE);
// The address types start at 256, above the range kept for single values, and are meant for
// conditions.
SAME_VALUE(fw::FWP_V4_ADDR_MASK, ::FWP_V4_ADDR_MASK);
SAME_VALUE(fw::FWP_V6_ADDR_MASK, ::FWP_V6_ADDR_MASK);
// Equality is 0, so a condition whose matchType was left at zero compares for equality.
SAME_VALUE(fw::FWP_MATCH_EQUAL, ::FWP_MATCH_EQUAL);
SAME_VALUE(fw::FWP_MATCH_FLAGS_ALL_SET, ::FWP_MATCH_FLAGS_ALL_SET);
// Compared through the copies made before the headers. Both actions include the terminating bit
// 0x1000: block is 0x1001 and permit is 0x1002.
SAME_VALUE(kOurActionBlock, FWP_ACTION_BLOCK);
SAME_VALUE(kOurActionPermit, FWP_ACTION_PERMIT);

// ---- security records ----------------------------------------------------------
SAME_RECORD(fw::wtSidIdentifierAuthority, SID_IDENTIFIER_AUTHORITY);
// Our record is only the fixed start of a SID, so its fields are compared but not its size; the
// sub-authorities follow in memory.
SAME_FIELD(fw::wtSidHeader, Revision, SID, Revision);
SAME_FIELD(fw::wtSidHeader, SubAuthorityCount, SID, SubAuthorityCount);
SAME_FIELD(fw::wtSidHeader, IdentifierAuthority, SID, IdentifierAuthority);
// 1 + 1 + 6 = 8 bytes, and each sub-authority adds 4. S-1-5-32-544 has two of them and so takes 16
// bytes.
static_assert(sizeof(fw::wtSidHeader) == offsetof(SID, SubAuthority), "SID header size differs");
// At most 15, which makes the longest SID 8 + 15 × 4 = 68 bytes.
SAME_VALUE(kOurs.sidMaxSubAuthorities, SID_MAX_SUB_AUTHORITIES);

SAME_RECORD(fw::wtTrusteeW, TRUSTEE_W);
SAME_FIELD(fw::wtTrusteeW, pMultipleTrustee, TRUSTEE_W, pMultipleTrustee);
SAME_FIELD(fw::wtTrusteeW, MultipleTrusteeOperation, TRUSTEE_W, MultipleTrusteeOperation);
SAME_FIELD(fw::wtTrusteeW, TrusteeForm, TRUSTEE_W, TrusteeForm);
SAME_FIELD(fw::wtTrusteeW, TrusteeType, TRUSTEE_W, TrusteeType);
// Typed as a string, but it holds a pointer to a SID when TrusteeForm is TRUSTEE_IS_SID.
SAME_FIELD(fw::wtTrusteeW, ptstrName, TRUSTEE_W, ptstrName);

SAME_RECORD(fw::wtExplicitAccessW, EXPLICIT_ACCESS_W);
SAME_FIELD(fw::wtExplicitAccessW, grfAccessPermissions, EXPLICIT_ACCESS_W, grfAccessPermissions);
SAME_FIELD(fw::wtExplicitAccessW, grfAccessMode, EXPLICIT_ACCESS_W, grfAccessMode);
SAME_FIELD(fw::wtExplicitAccessW, grfInheritance, EXPLICIT_ACCESS_W, grfInheritance);
// The three 32-bit fields end at 12; the trustee starts with a pointer and so moves to 16 in a
// 64-bit build.
SAME_FIELD(fw::wtExplicitAccessW, Trustee, EXPLICIT_ACCESS_W, Trustee);

SAME_RECORD(fw::wtAcl, ACL);
SAME_FIELD(fw::wtAcl, AclRevision, ACL, AclRevision);
SAME_FIELD(fw::wtAcl, Sbz1, ACL, Sbz1);
// Counts the 8-byte header and the entries behind it, in bytes, in a 16-bit field.
SAME_FIELD(fw::wtAcl, AclSize, ACL, AclSize);
SAME_FIELD(fw::wtAcl, AceCount, ACL, AceCount);
SAME_FIELD(fw::wtAcl, Sbz2, ACL, Sbz2);

SAME_RECORD(fw::wtAceHeader, ACE_HEADER);
SAME_FIELD(fw::wtAceHeader, AceType, ACE_HEADER, AceType);
SAME_FIELD(fw::wtAceHeader, AceFlags, ACE_HEADER, AceFlags);
// The step to the next entry, so it must include the SID: with a 16-byte SID it is 8 + 16 = 24.
SAME_FIELD(fw::wtAceHeader, AceSize, ACE_HEADER, AceSize);

// Ours stops before the SID, which follows the mask.
SAME_FIELD(fw::wtAccessAce, Header, ACCESS_ALLOWED_ACE, Header);
SAME_FIELD(fw::wtAccessAce, Mask, ACCESS_ALLOWED_ACE, Mask);
static_assert(sizeof(fw::wtAccessAce) == offsetof(ACCESS_ALLOWED_ACE, SidStart));
// Allowing and denying entries have the same shape and differ in AceType, so one record of ours
// serves for both.
static_assert(sizeof(fw::wtAccessAce) == offsetof(ACCESS_DENIED_ACE, SidStart));

SAME_RECORD(fw::wtSecurityDescriptor, SECURITY_DESCRIPTOR);
SAME_FIELD(fw::wtSecurityDescriptor, Revision, SECURITY_DESCRIPTOR, Revision);
SAME_FIELD(fw::wtSecurityDescriptor, Control, SECURITY_DESCRIPTOR, Control);
// This absolute form holds pointers, so Owner is at 8 in a 64-bit build and the record takes 40
// bytes.
SAME_FIELD(fw::wtSecurityDescriptor, Owner, SECURITY_DESCRIPTOR, Owner);
SAME_FIELD(fw::wtSecurityDescriptor, Group, SECURITY_DESCRIPTOR, Group);
SAME_FIELD(fw::wtSecurityDescriptor, Sacl, SECURITY_DESCRIPTOR, Sacl);
SAME_FIELD(fw::wtSecurityDescriptor, Dacl, SECURITY_DESCRIPTOR, Dacl);

SAME_RECORD(fw::wtSecurityDescriptorRelative, SECURITY_DESCRIPTOR_RELATIVE);
SAME_FIELD(fw::wtSecurityDescriptorRelative, Revision, SECURITY_DESCRIPTOR_RELATIVE, Revision);
SAME_FIELD(fw::wtSecurityDescriptorRelative, Control, SECURITY_DESCRIPTOR_RELATIVE, Control);
// In this form the four parts are 32-bit offsets from the start of the descriptor, not pointers:
// Owner is at 4 and the header is 20 bytes long. The self-relative control bit tells which form a
// descriptor has.
SAME_FIELD(fw::wtSecurityDescriptorRelative, Owner, SECURITY_DESCRIPTOR_RELATIVE, Owner);
SAME_FIELD(fw::wtSecurityDescriptorRelative, Group, SECURITY_DESCRIPTOR_RELATIVE, Group);
SAME_FIELD(fw::wtSecurityDescriptorRelative, Sacl, SECURITY_DESCRIPTOR_RELATIVE, Sacl);
SAME_FIELD(fw::wtSecurityDescriptorRelative, Dacl, SECURITY_DESCRIPTOR_RELATIVE, Dacl);

SAME_VALUE(kOurs.groupEnabledByDefault, SE_GROUP_ENABLED_BY_DEFAULT);
SAME_VALUE(kOurs.groupEnabled, SE_GROUP_ENABLED);
SAME_VALUE(kOurs.groupOwner, SE_GROUP_OWNER);
SAME_VALUE(kOurs.trusteeIsSid, TRUSTEE_IS_SID);
SAME_VALUE(kOurs.trusteeIsUser, TRUSTEE_IS_USER);
SAME_VALUE(kOurs.trusteeIsGroup, TRUSTEE_IS_GROUP);
SAME_VALUE(kOurs.grantAccess, GRANT_ACCESS);
SAME_VALUE(kOurs.denyAccess, DENY_ACCESS);
SAME_VALUE(kOurs.noInheritance, NO_INHERITANCE);
SAME_VALUE(kOurs.descriptorRevision, SECURITY_DESCRIPTOR_REVISION);
SAME_VALUE(kOurs.aclRevision, ACL_REVISION);
SAME_VALUE(kOurs.allowedAce, ACCESS_ALLOWED_ACE_TYPE);
// Denying is 1 and allowing is 0, so an entry whose type was left at zero grants access.
SAME_VALUE(kOurs.deniedAce, ACCESS_DENIED_ACE_TYPE);
// Without this bit Windows takes the descriptor to have no access list and grants full access to
// everyone, whatever Dacl holds.
SAME_VALUE(kOurs.daclPresent, SE_DACL_PRESENT);
SAME_VALUE(kOurs.daclDefaulted, SE_DACL_DEFAULTED);
SAME_VALUE(kOurs.selfRelative, SE_SELF_RELATIVE);

// ---- the data folder's files and their security ---------------------------
SAME_VALUE(kDelete, DELETE);
SAME_VALUE(kReadControl, READ_CONTROL);
SAME_VALUE(kWriteDac, WRITE_DAC);
SAME_VALUE(kWriteOwner, WRITE_OWNER);
SAME_VALUE(kFileReadData, FILE_READ_DATA);
// One bit has two names, reading the data of a file and listing a folder, so our constant is
// compared with both. Writing and appending below are paired in the same way with adding files and
// subfolders.
SAME_VALUE(kFileReadData, FILE_LIST_DIRECTORY);
SAME_VALUE(kFileWriteData, FILE_WRITE_DATA);
SAME_VALUE(kFileWriteData, FILE_ADD_FILE);
SAME_VALUE(kFileAppendData, FILE_APPEND_DATA);
SAME_VALUE(kFileAppendData, FILE_ADD_SUBDIRECTORY);
// Granted on a folder, this allows deleting what is in it even where the entry itself does not
// grant DELETE.
SAME_VALUE(kFileDeleteChild, FILE_DELETE_CHILD);
SAME_VALUE(kFileReadAttributes, FILE_READ_ATTRIBUTES);
SAME_VALUE(kFileAllAccess, FILE_ALL_ACCESS);
// The mapped form, with the separate file rights spelled out as bits. kGenericRead is a single
// high bit that Windows translates into these, so the two must not be compared with each other.
SAME_VALUE(kFileGenericRead, FILE_GENERIC_READ);
SAME_VALUE(kFileGenericWrite, FILE_GENERIC_WRITE);
SAME_VALUE(kFileGenericExecute, FILE_GENERIC_EXECUTE);
SAME_VALUE(kGenericExecute, GENERIC_EXECUTE);
SAME_VALUE(kGenericAll, GENERIC_ALL);
SAME_VALUE(kFileShareWrite, FILE_SHARE_WRITE);
SAME_VALUE(kFileShareDelete, FILE_SHARE_DELETE);
// The dispositions are numbers from 1 to 5, not flags; exactly one is passed.
SAME_VALUE(kCreateNew, CREATE_NEW);
SAME_VALUE(kOpenAlways, OPEN_ALWAYS);
SAME_VALUE(kTruncateExisting, TRUNCATE_EXISTING);
// CreateFile needs this to open a folder.
SAME_VALUE(kFileFlagBackupSemantics, FILE_FLAG_BACKUP_SEMANTICS);
// Opens the link itself instead of following it to its target.
SAME_VALUE(kFileFlagOpenReparsePoint, FILE_FLAG_OPEN_REPARSE_POINT);
SAME_VALUE(kFileAttributeReparsePoint, FILE_ATTRIBUTE_REPARSE_POINT);
// The leading :: is needed again, as tv::sys has a record of this name.
SAME_VALUE(kFileAttributeTagInfo, ::FileAttributeTagInfo);
SAME_VALUE(kSeFileObject, SE_FILE_OBJECT);
SAME_VALUE(kOwnerSecurityInformation, OWNER_SECURITY_INFORMATION);
SAME_VALUE(kGroupSecurityInformation, GROUP_SECURITY_INFORMATION);
SAME_VALUE(kDaclSecurityInformation, DACL_SECURITY_INFORMATION);
// Passed together with kDaclSecurityInformation to stop inheritance from the parent.
// kSeDaclProtected below is the bit that reports this state in a descriptor's control field.
SAME_VALUE(kProtectedDaclSecurityInformation, PROTECTED_DACL_SECURITY_INFORMATION);
SAME_VALUE(kSddlRevision1, SDDL_REVISION_1);
SAME_VALUE(kSeDaclProtected, SE_DACL_PROTECTED);
// This header has its own copies of some firewall constants, so the same Windows value is checked
// once for each.
SAME_VALUE(kSeSelfRelative, SE_SELF_RELATIVE);
SAME_VALUE(kSeDaclPresent, SE_DACL_PRESENT);
SAME_VALUE(kObjectInheritAce, OBJECT_INHERIT_ACE);
SAME_VALUE(kContainerInheritAce, CONTAINER_INHERIT_ACE);
// An entry with this flag does not apply to the folder that carries it, only to what inherits it.
// The two flags above choose files and subfolders; together they make 3.
SAME_VALUE(kInheritOnlyAce, INHERIT_ONLY_ACE);
SAME_VALUE(kInheritedAce, INHERITED_ACE);
SAME_VALUE(kAccessAllowedAceType, ACCESS_ALLOWED_ACE_TYPE);

SAME_RECORD(tv::sys::FileAttributeTagInfo, FILE_ATTRIBUTE_TAG_INFO);
SAME_FIELD(tv::sys::FileAttributeTagInfo, FileAttributes, FILE_ATTRIBUTE_TAG_INFO, FileAttributes);
// Meaningful only when FileAttributes has the reparse point bit set.
SAME_FIELD(tv::sys::FileAttributeTagInfo, ReparseTag, FILE_ATTRIBUTE_TAG_INFO, ReparseTag);

SAME_RECORD(ByHandleFileInformation, BY_HANDLE_FILE_INFORMATION);
SAME_FIELD(ByHandleFileInformation, dwFileAttributes, BY_HANDLE_FILE_INFORMATION, dwFileAttributes);
SAME_FIELD(ByHandleFileInformation, ftCreationTime, BY_HANDLE_FILE_INFORMATION, ftCreationTime);
// The times of last access and last write lie between ftCreationTime and this field: 4 + 3 × 8 =
// 28.
SAME_FIELD(ByHandleFileInformation, dwVolumeSerialNumber, BY_HANDLE_FILE_INFORMATION, dwVolumeSerialNumber);
// The high half comes first, so the pair cannot be read as one little-endian 64-bit number; the
// size is high × 2^32 + low.
SAME_FIELD(ByHandleFileInformation, nFileSizeHigh, BY_HANDLE_FILE_INFORMATION, nFileSizeHigh);
SAME_FIELD(ByHandleFileInformation, nFileSizeLow, BY_HANDLE_FILE_INFORMATION, nFileSizeLow);
SAME_FIELD(ByHandleFileInformation, nNumberOfLinks, BY_HANDLE_FILE_INFORMATION, nNumberOfLinks);
SAME_FIELD(ByHandleFileInformation, nFileIndexHigh, BY_HANDLE_FILE_INFORMATION, nFileIndexHigh);
// The two index halves and the volume serial number together identify a file, which shows whether
// two handles are open on the same one.
SAME_FIELD(ByHandleFileInformation, nFileIndexLow, BY_HANDLE_FILE_INFORMATION, nFileIndexLow);

// SECURITY_DESCRIPTOR_RELATIVE, ACL and the ACEs are checked above, with the firewall's names for them.
SAME_VALUE(kOurs.serviceIdBaseRid, SECURITY_SERVICE_ID_BASE_RID);

}  // namespace
#endif
