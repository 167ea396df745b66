#include "app/device_name.h"

#include "sys/utf8.h"
#include "sys/winapi.h"

namespace tv::app {

std::string deviceNameFor(std::string_view host) {
  std::string name = "Windows \u00b7 ";
  name += host.empty() ? std::string_view("PC") : host;
  // A cut inside a multi-byte character would send invalid text to the
  // backend, so the cut falls on the last whole character that fits.
  return std::string(utf8::truncate(name, kDeviceNameMax));
}

std::string deviceName() {
  auto host = sys::getComputerNameEx();
  return deviceNameFor(host ? *host : std::string());
}

}  // namespace tv::app
