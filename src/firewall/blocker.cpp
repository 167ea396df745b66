// Switching the kill switch on and off. The one piece of state is the
// engine handle of the dynamic session that holds every rule.
#include "firewall/firewall.h"
#include "firewall/helpers.h"
#include "firewall/rules.h"

namespace tv::firewall {
namespace {

// 0 while off. Callers serialise EnableFirewall and DisableFirewall.
EngineHandle session = nullptr;

// Runs inside the caller's transaction, so a failure at any step undoes the earlier ones. The last
// argument of most calls is the weight, and the higher weight wins: a port 53 query through the
// tunnel to an unlisted server meets the DNS block at 14 before the tunnel permit at 12, while a
// listed server is allowed at 15.
Status addRules(EngineHandle engine, uint64_t luid, bool unrestricted, std::span<const std::vector<uint8_t>> dns) {
  auto base = registerBaseObjects(engine);
  if (!base) return fail(wrapErr(base.error()));
  if (auto s = permitWireGuardService(engine, *base, 15); !s) return fail(wrapErr(s.error()));
  if (unrestricted) return {};
  if (!dns.empty())
    if (auto s = blockDNS(engine, *base, dns, 15, 14); !s) return fail(wrapErr(s.error()));
  if (auto s = permitLoopback(engine, *base, 13); !s) return fail(wrapErr(s.error()));
  if (auto s = permitTunInterface(engine, *base, 12, luid); !s) return fail(wrapErr(s.error()));
  if (auto s = permitDHCPIPv4(engine, *base, 12); !s) return fail(wrapErr(s.error()));
  if (auto s = permitDHCPIPv6(engine, *base, 12); !s) return fail(wrapErr(s.error()));
  if (auto s = permitNdp(engine, *base, 12); !s) return fail(wrapErr(s.error()));
  // Weight 0 puts this below every permit, so it catches only what none of them matched.
  if (auto s = blockAll(engine, *base, 0); !s) return fail(wrapErr(s.error()));
  return {};
}

}  // namespace

Status EnableFirewall(uint64_t luid, bool unrestricted, std::span<const std::vector<uint8_t>> dnsServers) {
  // Checked first, because a second session would overwrite the handle needed to close the first.
  if (session) return fail(kAlreadyEnabled);
  auto engine = createWfpSession();
  if (!engine) return fail(wrapErr(engine.error()));
  auto s = runTransaction(*engine, [&](EngineHandle h) { return addRules(h, luid, unrestricted, dnsServers); });
  if (!s) {
    (void)fwpmEngineClose0(*engine);
    return fail(wrapErr(s.error()));
  }
  // Stored only after the transaction succeeded, so a failed attempt leaves the state off and can
  // be repeated.
  session = *engine;
  return {};
}

void DisableFirewall() {
  if (!session) return;
  (void)fwpmEngineClose0(session);
  session = nullptr;
}

}  // namespace tv::firewall
