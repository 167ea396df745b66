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

// Asynchronous requests: every exchange completes through a status callback.
inline constexpr uint32_t kFlagAsync = 0x10000000;            // WINHTTP_FLAG_ASYNC
inline constexpr uint32_t kOptionContextValue = 45;           // WINHTTP_OPTION_CONTEXT_VALUE
inline constexpr uint32_t kStatusHandleClosing = 0x00000800;  // WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING
inline constexpr uint32_t kStatusHeadersAvailable = 0x00020000;  // WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE
inline constexpr uint32_t kStatusDataAvailable = 0x00040000;     // WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE
inline constexpr uint32_t kStatusReadComplete = 0x00080000;      // WINHTTP_CALLBACK_STATUS_READ_COMPLETE
inline constexpr uint32_t kStatusRequestError = 0x00200000;      // WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
inline constexpr uint32_t kStatusSendRequestComplete = 0x00400000;  // WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE
// The notifications a callback asks for use the statuses' own bits.
inline constexpr uint32_t kCallbackFlagAllCompletions = 0x017E0000;  // WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS
inline constexpr uint32_t kCallbackFlagHandleClosing = kStatusHandleClosing;

// WINHTTP_STATUS_CALLBACK: handle, context, status, information, its length.
using StatusCallback = void (*)(void*, uintptr_t, uint32_t, void*, uint32_t);
// WINHTTP_INVALID_STATUS_CALLBACK, what WinHttpSetStatusCallback answers on
// failure: the callback whose address is this.
inline constexpr intptr_t kInvalidStatusCallback = -1;

// WINHTTP_ASYNC_RESULT, the information of REQUEST_ERROR.
struct AsyncResult {
  uintptr_t dwResult;  // which call failed (API_SEND_REQUEST and so on)
  uint32_t dwError;
};

}  // namespace tv::api::winhttp
