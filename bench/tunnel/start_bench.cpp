// Tunnel::Start on the simulated Windows, without namespaces or a real TUN
// device: the adapter, the kill switch's filters, the device and the
// interface configuration, with the real UDP bind. Stop runs outside the
// timing.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "sim/net/net_control.h"
#include "sim/wfp/wfp_control.h"
#include "tunnel/tunnel.h"
#include "wintun/install.h"
#include "wintun/wintun.h"

namespace tv::tunnel {
namespace {

namespace netctl = sim::net::control;

bool prepareMachine() {
  auto bytes = wintun::embeddedLibrary();
  auto dir = std::filesystem::temp_directory_path() / "tv-start-bench-wintun";
  auto path = wintun::installLibrary(bytes, wintun::sha256Hex(bytes), dir.string());
  if (!path) return false;
  wintun::SetDLLPath(*path);
  netctl::reset();
  sim::wfp::reset();
  auto eth = netctl::addPhysicalAdapter("Ethernet");
  return netctl::addAddress(eth.luid, "192.168.1.10", 24) == 0 &&
         netctl::addDefaultRoute(eth.luid, "192.168.1.1", 0) == 0;
}

void BM_TunnelStart(benchmark::State& state) {
  if (!prepareMachine()) {
    state.SkipWithError("cannot prepare the simulated machine");
    return;
  }
  Config c;
  c.PrivateKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  c.ServerKey = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";
  c.Address = "10.8.0.2/32";
  c.Endpoint = "127.0.0.1:9";
  c.DNS = {"10.8.0.1"};
  c.MTU = 1420;
  c.KillSwitch = state.range(0) != 0;
  auto t = Tunnel::New();
  for (auto _ : state) {
    auto st = t->Start(c);
    state.PauseTiming();
    if (!st) state.SkipWithError(st.error().text().c_str());
    t->Stop();
    netctl::clearCalls();
    state.ResumeTiming();
    if (!st) break;
  }
}
BENCHMARK(BM_TunnelStart)->ArgName("kill_switch")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tv::tunnel
