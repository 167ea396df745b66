#include "sys/error.h"

namespace tv {

Error::Error(std::string text) : Error(std::move(text), nullptr) {}

Error::Error(std::string text, Error cause)
    : node_(std::make_shared<Node>(Node{std::move(text), nullptr,
                                        std::make_shared<const Error>(std::move(cause))})) {}

Error::Error(std::string text, std::shared_ptr<const ErrorDetail> detail)
    : node_(std::make_shared<Node>(Node{std::move(text), std::move(detail), nullptr})) {}

Error::Error(std::string text, std::shared_ptr<const ErrorDetail> detail, Error cause)
    : node_(std::make_shared<Node>(Node{std::move(text), std::move(detail),
                                        std::make_shared<const Error>(std::move(cause))})) {}

Error Error::system(uint32_t code) {
  // A call that fails without setting the last error (Wine's Wintun
  // adapter, a stub): its text would read "The operation completed
  // successfully." under a failure.
  if (code == 0) return Error("the system gave no reason (error code 0)", std::make_shared<SysError>(code));
  return Error(systemMessage(code), std::make_shared<SysError>(code));
}

uint32_t Error::systemCode() const {
  // The outermost SysError wins; 0 means that none was found or that the stored code is itself 0.
  auto* s = find<SysError>();
  return s ? s->code : 0;
}

}  // namespace tv
