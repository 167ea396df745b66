// The Uzbek text that goes with each refusal reason in an error answer.
#pragma once

#include <string_view>

namespace tv::backend {

std::string_view messageFor(std::string_view reason);

}  // namespace tv::backend
