// The pure parts of DNS configuration: address texts, the settings texts,
// the netsh command lines and the clean-up of netsh's output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sys/guid.h"
#include "winipcfg/types.h"

namespace tv::winipcfg {

// Whether a server is set for the family: AF_INET takes addresses with an
// IPv4 form, AF_INET6 the other 16-byte ones.
bool dnsServerInFamily(std::span<const uint8_t> ip, AddressFamily family);
// The family's servers as texts, in list order.
std::vector<std::string> dnsServerTexts(AddressFamily family, std::span<const std::vector<uint8_t>> servers);

std::string join(std::span<const std::string> parts, std::string_view sep);


// The netsh commands that replace the family's static DNS servers of the
// interface with the family's servers of the list.
std::vector<std::string> netshDnsCommands(AddressFamily family, uint32_t interfaceIndex,
                                          std::span<const std::vector<uint8_t>> servers);
// What netsh reads: every command and "exit", each ending in CR LF.
std::string netshInput(std::span<const std::string> commands);
// netsh's output without line-break differences, prompts, the no-servers
// notice and surrounding white space.
std::string cleanNetshOutput(std::string output);

}  // namespace tv::winipcfg
