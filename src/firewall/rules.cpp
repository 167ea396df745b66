/*
 * Builds the filters of the kill switch and adds them to the open engine session. Each rule
 * function makes an array of conditions, names one filter per layer, and passes both down through
 * addEach and addNamed to addFilter, where the engine call is made. Conditions on the same field
 * are alternatives, while those on different fields must all hold. Values wider than 32 bits are
 * stored as addresses, so whatever they point to must live until the filter has been added.
 * Weights come from the caller and decide which filter wins.
 */
#include "firewall/rules.h"

#include <array>
#include <cstring>

#include "firewall/ids.h"
#include "sys/addr.h"
#include "sys/seam.h"

namespace tv::firewall {
namespace {

using Condition = wtFwpmFilterCondition0;
using Conditions = std::span<const Condition>;

sys::Proc<uint32_t(const void*)> kGetSecurityDescriptorLength("advapi32.dll", "GetSecurityDescriptorLength");

// Short names for the four layers: out is the connecting side, in the accepting side, and the
// digit is the IP version.
constexpr const Guid& out4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
constexpr const Guid& in4 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4;
constexpr const Guid& out6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
constexpr const Guid& in6 = FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;

// IP protocol numbers, compared as 8-bit values.
constexpr uint8_t kUdp = 17, kTcp = 6, kIcmpv6 = 58;

constexpr wtFwpByteArray16 kDhcpRelays{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}};   // ff02::1:2
constexpr wtFwpByteArray16 kDhcpServers{{0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3}};  // ff05::1:3
constexpr wtFwpByteArray16 kAllRouters{{0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}};   // ff02::2
constexpr wtFwpV6AddrAndMask kLinkLocal{{0xfe, 0x80}, 10};                                         // fe80::/10
constexpr uint32_t kBroadcast = 0xFFFFFFFF;

// The engine takes the value by reference for every type wider than 32
// bits; it never writes through it.
uint64_t ref(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Narrow values go straight into value; for wider types the caller passes an address made by
// ref().
Condition cond(const Guid& field, wtFwpDataType type, uint64_t value, wtFwpMatchType match = FWP_MATCH_EQUAL) {
  return {field, match, {type, value}};
}
Condition protocol(uint8_t p) { return cond(FWPM_CONDITION_IP_PROTOCOL, FWP_UINT8, p); }
Condition port(const Guid& field, uint16_t p) { return cond(field, FWP_UINT16, p); }
// Keeps only the address of a, so never pass a temporary: the array must outlive the call that
// adds the filter. The constants above meet this by having static storage.
Condition v6(const Guid& field, const wtFwpByteArray16& a) { return cond(field, FWP_BYTE_ARRAY16_TYPE, ref(&a)); }
Condition v6Mask(const Guid& field, const wtFwpV6AddrAndMask& m) { return cond(field, FWP_V6_ADDR_MASK, ref(&m)); }

// Holds a reference to the layer, so it must name a GUID that outlives it, as the layer constants
// do.
struct Named {
  const char* name;
  const Guid& layer;
};

// Ties each filter to the session's own provider and sublayer, which must already be registered on
// this engine. Within that sublayer the weight alone ranks it against the others.
Status addFilter(EngineHandle engine, const baseObjects& base, const wtFwpmDisplayData0& text, const Guid& layer,
                 uint8_t weight, wtFwpActionType action, Conditions conds, uint32_t flags,
                 std::source_location where) {
  wtFwpmFilter0 f{};
  f.displayData = text;
  f.flags = flags;
  // The engine's structures lack const, but the call only reads through these pointers.
  f.providerKey = const_cast<Guid*>(&base.provider);
  f.layerKey = layer;
  f.subLayerKey = base.filters;
  f.weight = filterWeight(weight);
  f.numFilterConditions = static_cast<uint32_t>(conds.size());
  // No conditions means a null pointer and a count of zero, and such a filter matches all traffic
  // of its layer.
  f.filterCondition = conds.empty() ? nullptr : const_cast<Condition*>(conds.data());
  f.action._type = action;
  uint64_t id = 0;
  if (auto s = fwpmFilterAdd0(engine, &f, nullptr, &id); !s) return fail(wrapErr(s.error(), where));
  return {};
}

// Makes the filter's display data, then adds it; a failure carries the
// location of the group's call.
Status addNamed(EngineHandle engine, const baseObjects& base, const Named& n, uint8_t weight, wtFwpActionType action,
                Conditions conds, uint32_t flags = 0,
                std::source_location where = std::source_location::current()) {
  // Must stay alive until addFilter returns, since raw() only points into it.
  auto text = createWtFwpmDisplayData0(n.name, "");
  if (!text) return fail(wrapErr(text.error(), where));
  return addFilter(engine, base, text->raw(), n.layer, weight, action, conds, flags, where);
}

// Adds one filter per name and layer with the same conditions, in order.
Status addEach(EngineHandle engine, const baseObjects& base, std::span<const Named> filters, uint8_t weight,
               wtFwpActionType action, Conditions conds, uint32_t flags = 0,
               std::source_location where = std::source_location::current()) {
  // Stops at the first failure. Filters added before it are undone only by the abort of the
  // surrounding transaction, so these functions belong inside runTransaction.
  for (const Named& n : filters)
    if (auto s = addNamed(engine, base, n, weight, action, conds, flags, where); !s) return s;
  return {};
}

}  // namespace

// Permits this program's own traffic whatever adapter it uses, which the tunnel needs to reach its
// peers past the final block. A filter needs both the executable and the account to match, so the
// same program under another user isn't covered.
Status permitWireGuardService(EngineHandle engine, const baseObjects& base, uint8_t weight) {
  auto appId = getCurrentProcessAppID();  // freed by its owner on every way out
  if (!appId) return fail(wrapErr(appId.error()));
  auto sd = getCurrentProcessSecurityDescriptor();
  if (!sd) return fail(wrapErr(sd.error()));
  // The blob takes the descriptor's real length as the system computes it, and points into sd,
  // which stays alive to the end of the function.
  wtFwpByteBlob sdBlob{kGetSecurityDescriptorLength(sd->data()), sd->data()};
  const std::array conds{
      cond(FWPM_CONDITION_ALE_APP_ID, FWP_BYTE_BLOB_TYPE, ref(appId->get())),
      cond(FWPM_CONDITION_ALE_USER_ID, FWP_SECURITY_DESCRIPTOR_TYPE, ref(&sdBlob)),
  };
  static constexpr std::array<Named, 4> filters{{
      {"Permit unrestricted outbound traffic for WireGuard service (IPv4)", out4},
      {"Permit unrestricted inbound traffic for WireGuard service (IPv4)", in4},
      {"Permit unrestricted outbound traffic for WireGuard service (IPv6)", out6},
      {"Permit unrestricted inbound traffic for WireGuard service (IPv6)", in6},
  }};
  return addEach(engine, base, filters, weight, FWP_ACTION_PERMIT, conds, FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT);
}

// Sorts the servers by address family and builds three condition lists. Both protocols are
// alternatives, as are the addresses, so allow4 reads: remote port 53, over UDP or TCP, to one of
// the listed IPv4 servers.
Result<DnsConditions> dnsConditions(std::span<const std::vector<uint8_t>> servers) {
  DnsConditions c;
  c.block = {port(FWPM_CONDITION_IP_REMOTE_PORT, 53), protocol(kUdp), protocol(kTcp)};
  // Both lists start as copies of the block list. One that is still the same size at the end
  // therefore got no server.
  c.allow4 = c.block;
  c.allow6 = c.block;
  size_t count6 = 0;
  for (const auto& s : servers) {
    if (s.size() != 4 && s.size() != 16) return fail("Invalid DNS server address for the firewall");
    // Has to agree with ipv4Form below on what counts as IPv4. Each address counted here gets one
    // reserved place there.
    if (!addr::isIPv4(s)) ++count6;
  }
  c.v6.reserve(count6);  // the conditions point into it: no reallocation below
  for (const auto& s : servers) {
    if (auto a = addr::ipv4Form(s)) {
      uint32_t v = uint32_t{(*a)[0]} << 24 | uint32_t{(*a)[1]} << 16 | uint32_t{(*a)[2]} << 8 | (*a)[3];
      c.allow4.push_back(cond(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_UINT32, v));
    } else {
      // The bytes are copied into c itself, so the condition points at storage that travels with
      // the result and not at the caller's list.
      wtFwpByteArray16& copy = c.v6.emplace_back();
      std::memcpy(copy.byteArray16, s.data(), 16);
      c.allow6.push_back(v6(FWPM_CONDITION_IP_REMOTE_ADDRESS, copy));
    }
  }
  return c;
}

// Blocks DNS at the lower weight and permits the listed servers at the higher one. With servers of
// one family only, DNS over the other stays blocked altogether.
Status blockDNS(EngineHandle engine, const baseObjects& base, std::span<const std::vector<uint8_t>> servers,
                uint8_t allowWeight, uint8_t denyWeight) {
  // With equal or reversed weights the block could win over the permits, and no listed server
  // would be reachable by them.
  if (denyWeight >= allowWeight) return fail("The allow weight must be greater than the deny weight");
  // Must outlive the calls below, as the IPv6 conditions point into its address storage.
  auto c = dnsConditions(servers);
  if (!c) return fail(c.error());
  static constexpr std::array<Named, 4> blocks{{
      {"Block DNS outbound (IPv4)", out4},
      {"Block DNS inbound (IPv4)", in4},
      {"Block DNS outbound (IPv6)", out6},
      {"Block DNS inbound (IPv6)", in6},
  }};
  static constexpr std::array<Named, 2> allow4{{
      {"Allow DNS outbound (IPv4)", out4},
      {"Allow DNS inbound (IPv4)", in4},
  }};
  static constexpr std::array<Named, 2> allow6{{
      {"Allow DNS outbound (IPv6)", out6},
      {"Allow DNS inbound (IPv6)", in6},
  }};
  if (auto s = addEach(engine, base, blocks, denyWeight, FWP_ACTION_BLOCK, c->block); !s) return s;
  // Adds the permits only if a server of this family exists. Without the test, a list of just port
  // and protocols would permit DNS to every address.
  if (c->allow4.size() > c->block.size())
    if (auto s = addEach(engine, base, allow4, allowWeight, FWP_ACTION_PERMIT, c->allow4); !s) return s;
  if (c->allow6.size() > c->block.size())
    if (auto s = addEach(engine, base, allow6, allowWeight, FWP_ACTION_PERMIT, c->allow6); !s) return s;
  return {};
}

Status permitLoopback(EngineHandle engine, const baseObjects& base, uint8_t weight) {
  // The flag is tested as a bit, so the rule holds for loopback traffic whatever other flags are
  // set.
  const std::array conds{
      cond(FWPM_CONDITION_FLAGS, FWP_UINT32, FWP_CONDITION_FLAG_IS_LOOPBACK, FWP_MATCH_FLAGS_ALL_SET)};
  static constexpr std::array<Named, 4> filters{{
      {"Permit outbound on loopback (IPv4)", out4},
      {"Permit inbound on loopback (IPv4)", in4},
      {"Permit outbound on loopback (IPv6)", out6},
      {"Permit inbound on loopback (IPv6)", in6},
  }};
  return addEach(engine, base, filters, weight, FWP_ACTION_PERMIT, conds);
}

Status permitTunInterface(EngineHandle engine, const baseObjects& base, uint8_t weight, uint64_t luid) {
  // A named local gives the value an address that stays valid until addEach has returned.
  const uint64_t value = luid;  // FWP_UINT64 goes by reference
  const std::array conds{cond(FWPM_CONDITION_IP_LOCAL_INTERFACE, FWP_UINT64, ref(&value))};
  static constexpr std::array<Named, 4> filters{{
      {"Permit outbound IPv4 traffic on TUN", out4},
      {"Permit inbound IPv4 traffic on TUN", in4},
      {"Permit outbound IPv6 traffic on TUN", out6},
      {"Permit inbound IPv6 traffic on TUN", in6},
  }};
  return addEach(engine, base, filters, weight, FWP_ACTION_PERMIT, conds);
}

// The client speaks from port 68 to port 67. Requests are permitted only to the broadcast address;
// the response has no address condition, because the server's address isn't known beforehand.
Status permitDHCPIPv4(EngineHandle engine, const baseObjects& base, uint8_t weight) {
  const std::array request{
      protocol(kUdp),
      port(FWPM_CONDITION_IP_LOCAL_PORT, 68),
      port(FWPM_CONDITION_IP_REMOTE_PORT, 67),
      cond(FWPM_CONDITION_IP_REMOTE_ADDRESS, FWP_UINT32, kBroadcast),
  };
  const std::array response{
      protocol(kUdp),
      port(FWPM_CONDITION_IP_LOCAL_PORT, 68),
      port(FWPM_CONDITION_IP_REMOTE_PORT, 67),
  };
  const Named out{"Permit outbound DHCP request (IPv4)", out4}, in{"Permit inbound DHCP response (IPv4)", in4};
  if (auto s = addNamed(engine, base, out, weight, FWP_ACTION_PERMIT, request); !s) return s;
  return addNamed(engine, base, in, weight, FWP_ACTION_PERMIT, response);
}

// The client uses port 546 and the server 547. Requests must leave from a link-local address, and
// responses must have link-local addresses at both ends.
Status permitDHCPIPv6(EngineHandle engine, const baseObjects& base, uint8_t weight) {
  // The two remote addresses are alternatives: either multicast group.
  const std::array request{
      protocol(kUdp),
      v6(FWPM_CONDITION_IP_REMOTE_ADDRESS, kDhcpRelays),
      v6(FWPM_CONDITION_IP_REMOTE_ADDRESS, kDhcpServers),
      port(FWPM_CONDITION_IP_REMOTE_PORT, 547),
      v6Mask(FWPM_CONDITION_IP_LOCAL_ADDRESS, kLinkLocal),
      port(FWPM_CONDITION_IP_LOCAL_PORT, 546),
  };
  const std::array response{
      protocol(kUdp),
      v6Mask(FWPM_CONDITION_IP_REMOTE_ADDRESS, kLinkLocal),
      port(FWPM_CONDITION_IP_REMOTE_PORT, 547),
      v6Mask(FWPM_CONDITION_IP_LOCAL_ADDRESS, kLinkLocal),
      port(FWPM_CONDITION_IP_LOCAL_PORT, 546),
  };
  const Named out{"Permit outbound DHCP request (IPv6)", out6}, in{"Permit inbound DHCP response (IPv6)", in6};
  if (auto s = addNamed(engine, base, out, weight, FWP_ACTION_PERMIT, request); !s) return s;
  return addNamed(engine, base, in, weight, FWP_ACTION_PERMIT, response);
}

// Permits the neighbour discovery messages, ICMPv6 types 133 to 137 with code 0, without which
// IPv6 on the local link can't find routers or neighbours. Router solicitations only go out,
// advertisements and redirects from routers only come in, and neighbour messages pass both ways.
Status permitNdp(EngineHandle engine, const baseObjects& base, uint8_t weight) {
  auto icmp = [](uint16_t type) {
    return std::array{protocol(kIcmpv6), port(FWPM_CONDITION_ICMP_TYPE, type), port(FWPM_CONDITION_ICMP_CODE, 0)};
  };
  // Appends one address condition to the three common ones, giving an array of fixed size that
  // needs no allocation.
  auto plus = [](std::array<Condition, 3> c, const Condition& extra) {
    return std::array{c[0], c[1], c[2], extra};
  };
  const auto routerSolicitation = plus(icmp(133), v6(FWPM_CONDITION_IP_REMOTE_ADDRESS, kAllRouters));
  // Routers advertise from link-local addresses, so an advertisement from any other source isn't
  // permitted by this filter.
  const auto routerAdvertisement = plus(icmp(134), v6Mask(FWPM_CONDITION_IP_REMOTE_ADDRESS, kLinkLocal));
  // No address condition here: these messages use unicast as well as multicast addresses, and not
  // only link-local ones.
  const auto neighbourSolicitation = icmp(135);
  const auto neighbourAdvertisement = icmp(136);
  const auto redirect = plus(icmp(137), v6Mask(FWPM_CONDITION_IP_REMOTE_ADDRESS, kLinkLocal));

  // Owns its texts but only borrows the conditions, which are spans over the arrays above. Those
  // arrays must therefore stay in scope until the last filter is added.
  struct filterDefinition {
    DisplayData displayData;
    Conditions conditions;
    const Guid& layer;
  };
  struct Plan {
    const char* name;
    Conditions conditions;
    const Guid& layer;
  };
  // Types 135 and 136 appear twice, once for each direction, because one filter covers only one
  // layer.
  const std::array<Plan, 7> plan{{
      {"Permit NDP type 133", routerSolicitation, out6},
      {"Permit NDP type 134", routerAdvertisement, in6},
      {"Permit NDP type 135", neighbourSolicitation, out6},
      {"Permit NDP type 135", neighbourSolicitation, in6},
      {"Permit NDP type 136", neighbourAdvertisement, out6},
      {"Permit NDP type 136", neighbourAdvertisement, in6},
      {"Permit NDP type 137", redirect, in6},
  }};
  std::vector<filterDefinition> defs;
  defs.reserve(plan.size());
  // All texts are made before the first filter is added, so a failed conversion returns with none
  // of these filters in the engine.
  for (const Plan& p : plan) {
    auto text = createWtFwpmDisplayData0(p.name, "");
    if (!text) return fail(wrapErr(text.error()));
    defs.push_back({std::move(*text), p.conditions, p.layer});
  }
  for (const filterDefinition& d : defs)
    if (auto s = addFilter(engine, base, d.displayData.raw(), d.layer, weight, FWP_ACTION_PERMIT, d.conditions, 0,
                           std::source_location::current());
        !s)
      return s;
  return {};
}

// Catches everything no other filter decided. It must have a lower weight than each permit, as it
// would otherwise cut off the tunnel and this program too.
Status blockAll(EngineHandle engine, const baseObjects& base, uint8_t weight) {
  static constexpr std::array<Named, 4> filters{{
      {"Block all outbound (IPv4)", out4},
      {"Block all inbound (IPv4)", in4},
      {"Block all outbound (IPv6)", out6},
      {"Block all inbound (IPv6)", in6},
  }};
  // The empty condition list makes each filter match all traffic of its layer.
  return addEach(engine, base, filters, weight, FWP_ACTION_BLOCK, {});
}

}  // namespace tv::firewall
