// DNS configuration's texts and the system's answers around it; the first
// byte picks which. 0: netsh's output as the clean-up reads it. 1: servers
// (a length byte, then that many address bytes, in turn) made into netsh's
// commands, each of which must stay one line. 2: servers and search domains
// (after a NUL) set on an adapter of the simulated Windows, through the netsh
// fallback when the second byte is odd. 3: the adapter's IpConfig registry
// value (REG_MULTI_SZ) as the system returns it to the domain fallback.
#include <string_view>

#include "fuzz/sim_root.h"
#include "sim/net/net_control.h"
#include "sys/utf8.h"
#include "winipcfg/dnstext.h"
#include "winipcfg/netsh.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/winipcfg.h"

using namespace tv;
using namespace tv::winipcfg;

namespace {

std::vector<std::vector<uint8_t>> servers(std::string_view& s) {
  std::vector<std::vector<uint8_t>> out;
  while (!s.empty() && s[0] != '\0') {
    size_t n = std::min<size_t>(static_cast<uint8_t>(s[0]) % 20, s.size() - 1);
    out.emplace_back(s.begin() + 1, s.begin() + 1 + n);
    s.remove_prefix(1 + n);
  }
  if (!s.empty()) s.remove_prefix(1);
  return out;
}

void commands(std::string_view s) {
  auto list = servers(s);
  for (AddressFamily f : {AF_INET_, AF_INET6_}) {
    auto cmds = netshDnsCommands(f, 7, list);
    for (const auto& c : cmds)
      if (c.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) __builtin_trap();
    (void)netshInput(cmds);
  }
}

sim::net::Interface& adapter() {
  static sim::net::Interface a = [] {
    (void)fuzz::simRoot();
    return sim::net::control::addPhysicalAdapter("Ethernet");
  }();
  return a;
}

void setDns(bool fallback, std::string_view s) {
  auto list = servers(s);
  std::vector<std::string> domains;
  while (!s.empty()) {
    size_t nul = s.find('\0');
    domains.emplace_back(s.substr(0, nul));
    s.remove_prefix(nul == std::string_view::npos ? s.size() : nul + 1);
  }
  sim::net::control::setDnsSettingsAvailable(!fallback);
  for (AddressFamily f : {AF_INET_, AF_INET6_}) (void)SetDNS(adapter().luid, f, list, domains);
}

void ipConfig(std::string_view s) {
  void* key = nullptr;
  auto path = utf8::toUtf16("SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\" +
                            registryGuid(adapter().guid));
  if (iphlp::regOpenKeyExW(reinterpret_cast<void*>(iphlp::kHkeyLocalMachine), path.c_str(), 0,
                           iphlp::kKeySetValue, &key) != 0)
    __builtin_trap();
  (void)iphlp::regSetValueExW(key, u"IpConfig", 0, iphlp::kRegMultiSz, reinterpret_cast<const uint8_t*>(s.data()),
                              static_cast<uint32_t>(s.size()));
  iphlp::regCloseKey(key);
  (void)fallbackSetDNSDomain(adapter().luid, "example.com");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 4) {
    case 0: (void)cleanNetshOutput(std::string(rest)); break;
    case 1: commands(rest); break;
    case 2: setDns(data[1] % 2, rest); break;
    case 3: ipConfig(rest); break;
  }
  return 0;
}
