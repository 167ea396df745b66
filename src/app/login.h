// Sign-in helpers.
#pragma once

#include <string>
#include <string_view>

namespace tv::app {

// The access code as sent: white space cut from both ends, letters in upper
// case. Nothing else is checked here.
std::string normaliseCode(std::string_view code);

}  // namespace tv::app
