// Pins the device's UDP socket of each family to the interface of the best
// default route other than the tunnel's own, and follows the machine's
// route and interface changes to keep the pin right.
#pragma once

#include <memory>
#include <vector>

#include "awg/adapter.h"
#include "awg/bind.h"
#include "tunnel/net.h"
#include "tunnel/timer.h"

namespace tv::tunnel {

inline constexpr auto kRouteQuietDelay = std::chrono::milliseconds(150);
inline constexpr auto kRouteLongestBurst = std::chrono::seconds(2);

// The interface a monitor chose last, and whether the bind refused that pin.
struct SocketPin {
  LUID luid = 0;
  uint32_t index = UINT32_MAX;  // none yet: the first evaluation always pins
  bool failed = false;
};

// One evaluation: picks the default route with the lowest route + interface
// metric on an interface that is up and not `ownLuid`, and binds the socket
// there, unless that is the pin already made (`last`). A pin the bind
// refused is tried again by the next evaluation; its failure is logged once.
Status bindSocketRoute(Net& net, AddressFamily family, awg::InterfaceBinding& binding, LUID ownLuid,
                       SocketPin& last, bool blackholeWhenNone);

// Evaluates once on the caller's thread, then re-evaluates after route and
// interface changes (150 ms after the last of a burst, at once when a burst
// runs past 2 s). Returns the route-change and the interface-change
// registrations, in that order. Once either is unregistered, no evaluation
// touches `binding` any more.
Result<std::vector<RegistrationPtr>> monitorDefaultRoutes(const std::shared_ptr<Net>& net,
                                                          const std::shared_ptr<TimerClock>& clock,
                                                          AddressFamily family, awg::InterfaceBinding& binding,
                                                          const awg::Adapter& adapter);

}  // namespace tv::tunnel
