// The DNS fallback for Windows versions without SetInterfaceDnsSettings:
// netsh.exe for the servers, the registry for the domain.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "sys/error.h"
#include "winipcfg/types.h"

namespace tv::winipcfg {

Status setInterfaceDnsSettings(const Guid& guid, const DnsInterfaceSettings& settings);

// Replaces the family's static DNS servers of the interface through netsh.
Status fallbackSetDNSForFamily(LUID luid, AddressFamily family, std::span<const std::vector<uint8_t>> servers);
// Writes the interface's "Domain" registry value (also when empty).
Status fallbackSetDNSDomain(LUID luid, const std::string& domain);
// Runs the system's netsh.exe with the commands on its standard input; any
// output left after clean-up is a failure.
Status runNetsh(std::span<const std::string> commands);

}  // namespace tv::winipcfg
