/*
 * Builds the simulated machine anew on each call, wiping network and filtering state left by
 * earlier tests; a nonzero code from adding the address or route is returned as an error naming
 * that step.
 */
#include "tunnel/testbed/sim_machine.h"

#include "sim/net/net_control.h"
#include "sim/wfp/wfp_control.h"
#include "sys/format.h"

namespace tv::tunnel::testbed {

namespace netctl = sim::net::control;

Result<sim::net::Interface> simulatedMachine() {
  netctl::reset();
  sim::wfp::reset();
  auto eth = netctl::addPhysicalAdapter("Ethernet");
  if (uint32_t code = netctl::addAddress(eth.luid, "192.168.1.10", 24))
    return fail(errorf("address of the Ethernet adapter: %w", Error::system(code)));
  if (uint32_t code = netctl::addDefaultRoute(eth.luid, "192.168.1.1", 0))
    return fail(errorf("default route of the Ethernet adapter: %w", Error::system(code)));
  return eth;
}

}  // namespace tv::tunnel::testbed
