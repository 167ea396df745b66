#include "api/error.h"

#include "sys/format.h"

namespace tv::api {

std::string Error::text() const { return Message.empty() ? strf("HTTP %d", Status) : Message; }

tv::Error makeError(int64_t status, std::string message, std::string reason) {
  auto e = std::make_shared<Error>();
  e->Status = status;
  e->Message = std::move(message);
  e->Reason = std::move(reason);
  std::string text = e->text();
  return tv::Error(std::move(text), std::shared_ptr<const ErrorDetail>(std::move(e)));
}

}  // namespace tv::api
