// The network stack's test controls that build on the model.
#include "sim/net/net_control.h"
#include "sim/registry/registry.h"
#include "sys/winerror.h"

namespace tv::sim::net {
namespace control {
// The header declares neither; resetNetsh is defined beside the recorded lines it clears, in
// netsh_channel.cpp.
void resetIphlpapi();
void resetNetsh();
}  // namespace control

namespace control {

Interface addPhysicalAdapter(const std::string& alias, bool up) {
  return addInterface(InterfaceSpec{.alias = alias, .type = kIfTypeEthernet, .operStatus = up ? kOperUp : kOperDown});
}

uint32_t addAddress(uint64_t luid, const std::string& address, uint8_t prefixLength) {
  MibUnicastIPAddressRow row{};
  // Text that is no address leaves Family 0, which createAddress answers with
  // ERROR_INVALID_PARAMETER.
  row.Address = sockaddrOf(address);
  row.InterfaceLUID = luid;
  row.OnLinkPrefixLength = prefixLength;
  row.ValidLifetime = row.PreferredLifetime = 0xFFFFFFFF;
  return createAddress(row);
}

uint32_t addDefaultRoute(uint64_t luid, const std::string& gateway, uint32_t metric) {
  MibIPforwardRow2 row{};
  row.InterfaceLUID = luid;
  row.NextHop = sockaddrOf(gateway);
  // createRoute demands one family for destination and next hop, so the prefix takes the
  // gateway's.
  row.DestinationPrefix.Prefix.Family = row.NextHop.Family;  // the zero address of the family
  row.DestinationPrefix.PrefixLength = 0;
  row.Metric = metric;
  row.Protocol = 3;
  row.ValidLifetime = row.PreferredLifetime = 0xFFFFFFFF;
  return createRoute(row);
}

bool setUp(uint64_t luid, bool up) { return setOperStatus(luid, up ? kOperUp : kOperDown); }

void reset() {
  // Goes first because it still deletes each interface's registry keys; registry::reset then
  // empties the registry as a whole.
  resetNetwork();
  registry::reset();
  resetIphlpapi();
  resetNetsh();
}

}  // namespace control
}  // namespace tv::sim::net
