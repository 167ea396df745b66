// The WinHTTP values the Windows transport names by hand. They stand apart
// from the transport so that the Windows build can check each against the
// system's own headers at compile time.
#pragma once

#include <cstdint>

namespace tv::api::winhttp {

inline constexpr uint32_t kAccessTypeDefaultProxy = 0;    // WINHTTP_ACCESS_TYPE_DEFAULT_PROXY
inline constexpr uint32_t kAccessTypeAutomaticProxy = 4;  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY (8.1 and later)
inline constexpr uint32_t kFlagSecure = 0x00800000;       // WINHTTP_FLAG_SECURE
inline constexpr uint32_t kAddReqFlagAdd = 0x20000000;    // WINHTTP_ADDREQ_FLAG_ADD
inline constexpr uint32_t kAddReqFlagReplace = 0x80000000;  // WINHTTP_ADDREQ_FLAG_REPLACE
inline constexpr uint32_t kQueryStatusCode = 19;          // WINHTTP_QUERY_STATUS_CODE
inline constexpr uint32_t kQueryFlagNumber = 0x20000000;  // WINHTTP_QUERY_FLAG_NUMBER
inline constexpr uint32_t kOptionReceiveTimeout = 6;      // WINHTTP_OPTION_RECEIVE_TIMEOUT
inline constexpr uint32_t kOptionReceiveResponseTimeout = 7;  // WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT
inline constexpr uint32_t kOptionDisableFeature = 63;     // WINHTTP_OPTION_DISABLE_FEATURE
inline constexpr uint32_t kDisableRedirects = 0x00000002;  // WINHTTP_DISABLE_REDIRECTS

}  // namespace tv::api::winhttp
