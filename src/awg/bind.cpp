/*
 * Makes the closed-bind error and recognises it by its attached detail, not its text.
 */
#include "awg/bind.h"

namespace tv::awg {

Error bindClosedError() { return Error("bind closed", std::make_shared<BindClosed>()); }

bool isBindClosed(const Error& e) { return e.find<BindClosed>() != nullptr; }

}  // namespace tv::awg
