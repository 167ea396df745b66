// Connection bring-up as the user sees it: the controller signs in to the
// backend given on the command line, selects the country, and connects
// through the real tunnel (the simulated stack seeded from this network
// namespace; a TUN-backed adapter when TAVRIN_SIM_TUN=1). Prints, one line
// each, the time Start took, then from the Connect call the time of Start's
// return, of the first handshake (the moment the device announces it) and
// of the pushed status "on"; "error: ..." on failure.
// For bench/tunnel/bringup.sh.
// Usage: tunnel-bringup BASE_URL ACCESS_CODE COUNTRY
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "sim/net/netstack.h"
#include "sim/sim.h"
#include "store/store.h"
#include "sys/log.h"
#include "tunnel/testbed/sim_machine.h"
#include "tunnel/tunnel.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The real tunnel, timing Start and the first handshake the device announces.
class TimedTunnel final : public tv::tunnel::Runner {
 public:
  ~TimedTunnel() override { Stop(); }
  tv::Status Start(const tv::tunnel::Config& c) override {
    stopping_ = false;
    auto begin = Clock::now();
    auto st = real_->Start(c);
    startMs = msSince(begin);
    startedMs = msSince(connectCall);
    if (st) watcher_ = std::thread([this, count = real_->Handshakes()] { watch(count); });
    return st;
  }
  void Stop() override {
    stopping_ = true;
    wake_->raise();
    if (watcher_.joinable()) watcher_.join();
    real_->Stop();
  }
  std::shared_ptr<tv::tunnel::FailureQueue> Failed() override { return real_->Failed(); }
  tv::Result<tv::tunnel::TrafficStats> Stats() override { return real_->Stats(); }
  std::shared_ptr<tv::tunnel::HandshakeCount> Handshakes() override { return real_->Handshakes(); }

  Clock::time_point connectCall;
  // Start's duration; from the Connect call: Start's return, the first handshake.
  std::atomic<double> startMs{0}, startedMs{0}, handshakeMs{0};

 private:
  void watch(const std::shared_ptr<tv::tunnel::HandshakeCount>& count) {
    count->subscribe(wake_);
    while (!stopping_) {
      if (count->count() > 0) {
        handshakeMs = msSince(connectCall);
        return;
      }
      wake_->wait();
    }
  }

  std::shared_ptr<tv::tunnel::Tunnel> real_ = tv::tunnel::Tunnel::New();
  std::atomic<bool> stopping_{false};
  std::shared_ptr<tv::tunnel::Wakeup> wake_ = std::make_shared<tv::tunnel::Wakeup>();
  std::thread watcher_;
};

// The page's side: the latest pushed state, and a wait for a condition on it.
struct Page {
  std::mutex mu;
  std::condition_variable changed;
  nlohmann::json state;

  void push(const std::string& text) {
    auto from = text.find('{'), to = text.rfind('}');
    if (from == std::string::npos || to == std::string::npos) return;
    auto j = nlohmann::json::parse(text.substr(from, to - from + 1), nullptr, false);
    if (j.is_discarded()) return;
    std::lock_guard lock(mu);
    state = std::move(j);
    changed.notify_all();
  }
  template <class F>
  bool await(F done, std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, [&] { return state.is_object() && done(state); });
  }
  std::string status() {
    std::lock_guard lock(mu);
    return state.is_object() ? state.value("status", "") : "";
  }
  std::string error() {
    std::lock_guard lock(mu);
    return state.is_object() ? state.value("error", nlohmann::json()).dump() : "no state";
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BASE_URL ACCESS_CODE COUNTRY\n", argv[0]);
    return 2;
  }
  tv::log::setOutput(fdopen(dup(2), "w"));
  tv::sim::installAll();
  tv::sim::net::seedFromHost();

  char dirTemplate[] = "/tmp/tv-bringup-XXXXXX";
  if (!mkdtemp(dirTemplate)) return 1;
  std::filesystem::path dir = dirTemplate;
  if (auto st = tv::tunnel::testbed::useSimulatedWintun((dir / "wintun").string()); !st) {
    std::printf("error: %s\n", st.error().text().c_str());
    return 1;
  }

  Page page;
  auto tunnel = std::make_shared<TimedTunnel>();
  std::shared_ptr<tv::store::Store> st = tv::store::Store::Open((dir / "data").string());
  auto app = tv::app::NewApp(st, argv[1], [&page](std::string s) { page.push(s); }, {.tunnel = tunnel});
  app->Init();

  int rc = 1;
  const std::string country = argv[3];
  app->Login(argv[2]);
  if (!page.await([](auto& s) { return s["loggedIn"] == true && s["countries"].is_array(); },
                  std::chrono::seconds(20))) {
    std::printf("error: sign-in: %s\n", page.error().c_str());
  } else {
    app->Select(country);
    app->SetKillSwitch(true);
    page.await([&](auto& s) { return s["selected"] == country; }, std::chrono::seconds(5));
    tunnel->connectCall = Clock::now();
    app->Connect();
    page.await([](auto& s) { return s["status"] == "on" || s["status"] == "off"; }, std::chrono::seconds(30));
    double onMs = msSince(tunnel->connectCall);
    if (page.status() == "on") {
      std::printf("up %.3f ms\nstarted %.3f ms\nhandshake %.3f ms\non %.3f ms\n", tunnel->startMs.load(),
                  tunnel->startedMs.load(), tunnel->handshakeMs.load(), onMs);
      rc = 0;
    } else {
      std::printf("error: connect: %s\n", page.error().c_str());
    }
  }
  std::fflush(stdout);
  app->Shutdown();
  app.reset();
  std::filesystem::remove_all(dir);
  return rc;
}
