// Test controls of the simulated network stack, registry and netsh: build a
// machine's network, inject faults, and read back what the program asked of
// the system. Nothing here is reachable from the program's own code paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/net/netstack.h"
#include "sys/guid.h"

namespace tv::sim::net::control {

// A connected physical (Ethernet) adapter, up or down.
Interface addPhysicalAdapter(const std::string& alias, bool up = true);
// An on-link address and a default route through `gateway` (IPv4 dotted or
// IPv6 text) on the interface; returns the system's code.
uint32_t addAddress(uint64_t luid, const std::string& address, uint8_t prefixLength);
uint32_t addDefaultRoute(uint64_t luid, const std::string& gateway, uint32_t metric);
bool setUp(uint64_t luid, bool up);

// The (skip+1)-th next call of the named iphlpapi.dll procedure fails with
// `code` and changes nothing.
void failCall(const std::string& proc, uint32_t code, unsigned skip = 0);
// Hides SetInterfaceDnsSettings, as on Windows before 10 version 2004.
void setDnsSettingsAvailable(bool available);

struct Call {
  std::string proc;
  uint64_t luid = 0;  // the interface the call named, when it named one
  std::string detail;
};
// Every iphlpapi.dll call since the last clearCalls, in order.
std::vector<Call> calls();
std::vector<Call> calls(const std::string& proc);
void clearCalls();

// The records SetInterfaceDnsSettings was given.
struct DnsSettingsCall {
  Guid guid{};
  uint32_t version = 0;
  uint64_t flags = 0;
  std::optional<std::string> domain, nameServer, searchList;  // nullopt: a null pointer
};
std::vector<DnsSettingsCall> dnsSettingsCalls();

// Tables from GetUnicastIpAddressTable and GetIpForwardTable2 not yet given
// back with FreeMibTable.
size_t liveMibTables();
// Change notifications registered and not yet cancelled.
size_t liveNotifications();

// The command lines the netsh.exe runs received, in order.
std::vector<std::string> netshLines();

// Empties the stack and the registry and restores every setting above.
void reset();

}  // namespace tv::sim::net::control
