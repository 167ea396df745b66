// The kill switch: while it is on, the machine's connections may leave only
// through the tunnel adapter, DNS may reach only the tunnel's DNS servers,
// and this program, loopback, DHCP and neighbour discovery stay allowed.
// The rules live in one dynamic filtering-engine session, so closing it (or
// the end of the process) removes every one of them.
//
// Not synchronised: the caller serialises EnableFirewall and DisableFirewall
// (the tunnel calls them with its own lock held).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sys/error.h"

namespace tv::firewall {

// Installs the rules for the adapter `luid`. With `unrestricted` only this
// program's own permits are added. `dnsServers` holds 4- or 16-byte
// addresses (IPv4-mapped counts as IPv4); an empty list adds no DNS rules.
// Fails with kAlreadyEnabled while on; any other failure leaves nothing
// installed.
inline constexpr char kAlreadyEnabled[] = "The firewall has already been enabled";
Status EnableFirewall(uint64_t luid, bool unrestricted, std::span<const std::vector<uint8_t>> dnsServers);

// Removes every rule; nothing happens while off.
void DisableFirewall();

}  // namespace tv::firewall
