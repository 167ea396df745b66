// Tunnel::Start on the simulated Windows, without namespaces or a real TUN
// device: the adapter, the kill switch's filters, the device and the
// interface configuration, with the real UDP bind. Stop runs outside the
// timing.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "sim/net/net_control.h"
#include "tunnel/testbed/sample_config.h"
#include "tunnel/testbed/sim_machine.h"
#include "tunnel/tunnel.h"

namespace tv::tunnel {
namespace {

namespace netctl = sim::net::control;

Status prepareMachine() {
  auto wintun = testbed::useSimulatedWintun((std::filesystem::temp_directory_path() / "tv-start-bench-wintun").string());
  if (!wintun) return wintun;
  auto machine = testbed::simulatedMachine();
  if (!machine) return fail(machine.error());
  return {};
}

void BM_TunnelStart(benchmark::State& state) {
  if (auto st = prepareMachine(); !st) {
    state.SkipWithError(("cannot prepare the simulated machine: " + st.error().text()).c_str());
    return;
  }
  Config c = testbed::sampleConfig(state.range(0) != 0);
  c.MTU = 1420;  // the device's own default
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
