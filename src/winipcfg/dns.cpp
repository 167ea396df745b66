// DNS servers and search list of one interface and family:
// SetInterfaceDnsSettings where the system has it, else netsh.exe for the
// servers and the registry for the domain.
#include "sys/utf8.h"
#include "sys/winerror.h"
#include "winipcfg/dnstext.h"
#include "winipcfg/netsh.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {
namespace {


Result<std::u16string> zeroTerminated(const std::string& s) {
  if (s.find('\0') != std::string::npos) return fail("invalid argument");
  return utf8::toUtf16(s);
}

}  // namespace

Status setInterfaceDnsSettings(const Guid& guid, const DnsInterfaceSettings& settings) {
  auto fn = iphlp::setInterfaceDnsSettings.find();  // a failed lookup is tried again next time
  if (!fn) return fail(fn.error());
  return iphlp::check((*fn)(guid, &settings));
}

Status SetDNS(LUID luid, AddressFamily family, std::span<const std::vector<uint8_t>> servers,
              std::span<const std::string> domains) {
  if (family != AF_INET_ && family != AF_INET6_) return failSystem(ERROR_PROTOCOL_UNREACHABLE);
  auto serverTexts = dnsServerTexts(family, servers);
  auto nameServer = zeroTerminated(join(serverTexts, ","));
  if (!nameServer) return fail(nameServer.error());
  auto searchList = zeroTerminated(join(domains, ","));
  if (!searchList) return fail(searchList.error());
  auto guid = GUID(luid);
  if (!guid) return fail(guid.error());

  DnsInterfaceSettings settings{};
  settings.Version = DNS_INTERFACE_SETTINGS_VERSION1;
  settings.Flags = DNS_SETTING_NAMESERVER | DNS_SETTING_SEARCHLIST;
  if (family == AF_INET6_) settings.Flags |= DNS_SETTING_IPV6;
  settings.NameServer = nameServer->data();
  settings.SearchList = searchList->data();
  auto s = setInterfaceDnsSettings(*guid, settings);
  if (s || !s.error().is(ERROR_PROC_NOT_FOUND)) return s;

  // An older Windows without the function.
  if (auto f = fallbackSetDNSForFamily(luid, family, servers); !f) return f;
  return fallbackSetDNSDomain(luid, domains.empty() ? std::string() : domains.front());
}

Status FlushDNS(LUID luid, AddressFamily family) { return SetDNS(luid, family, {}, {}); }

}  // namespace tv::winipcfg
