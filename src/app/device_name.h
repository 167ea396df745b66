// The name under which this computer registers with the backend.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tv::app {

inline constexpr size_t kDeviceNameMax = 40;

// "Windows · " and the host name (or "PC"), cut to kDeviceNameMax bytes.
std::string deviceName();
// The same for a given host name; an empty one stands for "PC".
std::string deviceNameFor(std::string_view host);

}  // namespace tv::app
