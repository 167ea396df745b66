/*
 * Builds the API errors and wraps each in a general tv::Error that carries both its text and the
 * structured detail.
 */
#include "api/error.h"

#include "sys/format.h"

namespace tv::api {

std::string Error::text() const { return Message.empty() ? strf("HTTP %d", Status) : Message; }

namespace {

std::shared_ptr<const Error> detail(int64_t status, std::string message, std::string reason) {
  auto e = std::make_shared<Error>();
  e->Status = status;
  e->Message = std::move(message);
  e->Reason = std::move(reason);
  return e;
}

}  // namespace

tv::Error makeError(int64_t status, std::string message, std::string reason) {
  auto e = detail(status, std::move(message), std::move(reason));
  return tv::Error(e->text(), e);
}

tv::Error noAnswerError(tv::Error cause) {
  auto e = detail(0, {}, {});
  // The cause stays attached, so a cancelled request can still be told from a network failure
  // although both have status 0.
  return tv::Error(e->text(), e, std::move(cause));
}

}  // namespace tv::api
