// The real parts a tunnel is made of.
#include <thread>

#include "awg/wintun_adapter.h"
#include "sys/winapi.h"
#include "tunnel/tunnel.h"
#include "wintun/wintun.h"

namespace tv::tunnel {

namespace {
// Static, so the pointer that createAdapter passes on stays valid after systemPlatform() has
// returned.
constexpr Guid kAdapterGuid{0x7A1F3C55, 0x2B9E, 0x4D6A, {0x9C, 0x31, 0x54, 0x61, 0x76, 0x72, 0x69, 0x6E}};
}  // namespace

// Defined in system_net.cpp and declared here by hand: a changed signature must be changed in both
// places.
std::shared_ptr<Net> systemNet();
std::shared_ptr<Firewall> systemFirewall();

Platform systemPlatform() {
  Platform p;
  p.net = systemNet();
  p.firewall = systemFirewall();
  p.timers = systemTimers();
  // A callable, so no adapter is created until someone calls it.
  p.createAdapter = [] { return awg::createWintunAdapter("Tavrin", &kAdapterGuid, 0); };
  p.driverVersion = [] { return wintun::RunningVersion(); };
  p.createBind = [] { return awg::createDefaultBind(); };
  p.uptimeMs = [] { return sys::getTickCount64(); };
  p.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return p;
}

}  // namespace tv::tunnel
