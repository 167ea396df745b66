// One emission (snapshot, serialisation, push text) of a signed-in state
// with 36 countries, a subscription and an error. Target: under 20 µs, and
// no heap growth from one emission to the next.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/manual_clock.h"

namespace tv::app {
namespace {

std::shared_ptr<App> signedIn(std::string& sink) {
  auto dir = std::filesystem::temp_directory_path() / "tv-app-bench";
  std::shared_ptr<store::Store> st = store::Store::Open(dir.string());
  auto clock = std::make_shared<ManualClock>(Clock::WallTime(std::chrono::milliseconds(1700000000000)));
  auto a = NewApp(st, "http://127.0.0.1:9", [&sink](std::string t) { sink = std::move(t); },
                  Deps{nullptr, clock});
  std::vector<api::Country> list;
  for (int i = 0; i < 36; ++i)
    list.push_back({"c" + std::to_string(i), "Country <" + std::to_string(i) + "> & Oʻzbekiston", i % 3 != 0,
                    i % 5 != 0});
  AppProbe::editState(*a, [&](uiState& s) {
    s.Lang = "uz";
    s.LoggedIn = true;
    s.UserName = "Foydalanuvchi";
    s.Me = uiMe{true, "Obuna faol", uiSub{"Premium", 1767225600000, 107374182400, 5368709120, 5}};
    s.Countries = std::make_shared<const std::vector<api::Country>>(std::move(list));
    s.Selected = "c1";
    s.Status = ConnStatus::On;
    s.Since = 1699999990000;
    s.Rx = 123456789;
    s.Tx = 98765432;
    s.KillSwitch = true;
    s.Error = uiError{"no_handshake", "Server javob bermayapti"};
  });
  return a;
}

void BM_Emit(benchmark::State& state) {
  std::string sink;
  auto a = signedIn(sink);
  // Each emission takes the controller's lock, as the controller's own do.
  for (int i = 0; i < 100; ++i) AppProbe::emit(*a);  // warm-up
  size_t before = mallinfo2().uordblks;
  for (auto _ : state) {
    AppProbe::emit(*a);
    benchmark::DoNotOptimize(sink.data());
  }
  size_t after = mallinfo2().uordblks;
  state.counters["heap_growth_bytes"] = static_cast<double>(after > before ? after - before : 0);
  state.counters["push_text_bytes"] = static_cast<double>(sink.size());
}
BENCHMARK(BM_Emit);

}  // namespace
}  // namespace tv::app
