// The kill switch's filter groups. Each adds its filters in a fixed order to
// the package's sublayer and stops at the first failure, which it returns
// with its own location.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "firewall/helpers.h"

namespace tv::firewall {

Status permitWireGuardService(EngineHandle engine, const baseObjects& base, uint8_t weight);
Status blockDNS(EngineHandle engine, const baseObjects& base, std::span<const std::vector<uint8_t>> servers,
                uint8_t allowWeight, uint8_t denyWeight);
Status permitLoopback(EngineHandle engine, const baseObjects& base, uint8_t weight);
Status permitTunInterface(EngineHandle engine, const baseObjects& base, uint8_t weight, uint64_t luid);
Status permitDHCPIPv4(EngineHandle engine, const baseObjects& base, uint8_t weight);
Status permitDHCPIPv6(EngineHandle engine, const baseObjects& base, uint8_t weight);
Status permitNdp(EngineHandle engine, const baseObjects& base, uint8_t weight);
Status blockAll(EngineHandle engine, const baseObjects& base, uint8_t weight);

// The DNS groups' conditions: remote port 53 over UDP or TCP, and for the
// allow filters one remote-address condition per listed server of that IP
// version. The IPv6 values point into `v6`. An address of another length
// than 4 or 16 bytes is refused.
struct DnsConditions {
  std::vector<wtFwpmFilterCondition0> block, allow4, allow6;
  std::vector<wtFwpByteArray16> v6;
};
Result<DnsConditions> dnsConditions(std::span<const std::vector<uint8_t>> servers);

}  // namespace tv::firewall
