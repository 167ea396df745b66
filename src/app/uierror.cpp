/*
 * Turns an error into the code and text the page shows.
 */
#include "api/error.h"
#include "app/app.h"

namespace tv::app {

std::optional<uiError> toUIError(const tv::Error* err) {
  if (!err) return std::nullopt;
  if (const api::Error* e = api::AsError(*err)) {
    if (e->Status == 0) return uiError{"network", ""};
    if (e->SessionExpired()) return uiError{"session", ""};
    if (!e->Reason.empty()) return uiError{e->Reason, e->Message};
    return uiError{"generic", e->Message};
  }
  // Whatever is not an API error lands here, a failure to make keys included.
  return uiError{"tunnel", err->text()};
}

}  // namespace tv::app
