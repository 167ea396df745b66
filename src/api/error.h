// The backend client's error: what the answer said, or Status 0 when no
// usable answer came. Carried as the detail of a tv::Error.
#pragma once

#include <cstdint>
#include <string>

#include "sys/error.h"

namespace tv::api {

struct Error : tv::ErrorDetail {
  int64_t Status = 0;   // HTTP status; 0 without an answer
  std::string Message;  // the answer's "error"
  std::string Reason;   // the answer's "reason", or "bad_response"

  // Message, or "HTTP <status>" when it is empty.
  std::string text() const;
  bool SessionExpired() const { return Status == 401 && Reason == "auth"; }
};

inline constexpr const char* kBadResponse = "bad_response";

// A tv::Error whose text is the API error's text and whose detail it is.
tv::Error makeError(int64_t status, std::string message = {}, std::string reason = {});
// The same for a request that got no answer (status 0), keeping the
// transport's failure as its cause; the text still reads "HTTP 0".
tv::Error noAnswerError(tv::Error cause);

// The API error held by `err` or by any error it wraps.
inline const Error* AsError(const tv::Error& err) { return err.find<Error>(); }

}  // namespace tv::api
