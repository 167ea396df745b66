// The tunnel object as the program runs it on Linux, without the window:
// the simulated stack seeded from this network namespace, the real IP
// configuration, kill switch and simulated Wintun adapter (backed by a TUN
// device when TAVRIN_SIM_TUN=1). Reads one tunnel description as JSON on
// standard input, starts the tunnel, prints "up" and the time Start took
// (or the error), and stops it on SIGTERM, printing "down". For the
// namespace tests and the bring-up benchmark.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/net/netstack.h"
#include "sim/sim.h"
#include "sys/log.h"
#include "tunnel/tunnel.h"
#include "tunnel/testbed/wintun_library.h"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  tv::log::setOutput(fdopen(dup(2), "w"));

  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    std::printf("error: bad JSON\n");
    return 2;
  }
  tv::tunnel::Config c;
  c.PrivateKey = j.value("private_key", "");
  c.Address = j.value("address", "");
  c.DNS = {j.value("dns", "")};
  c.MTU = j.value("mtu", 0);
  c.ServerKey = j.value("server_key", "");
  c.Endpoint = j.value("endpoint", "");
  c.KillSwitch = j.value("kill_switch", false);
  if (const auto& o = j["obfuscation"]; o.is_object())
    c.Obfuscation = tv::tunnel::Obfuscation{o["Jc"], o["Jmin"], o["Jmax"], o["S1"], o["S2"],
                                            o["H1"], o["H2"], o["H3"], o["H4"]};

  tv::sim::installAll();
  tv::sim::net::seedFromHost();
  // Its own folder for the library, gone again when the client ends.
  std::string folder = "/tmp/tv-tunnel-client-" + std::to_string(::getpid());
  if (auto w = tv::tunnel::testbed::useSimulatedWintun(folder); !w) {
    std::printf("error: %s\n", w.error().text().c_str());
    return 1;
  }

  auto t = tv::tunnel::Tunnel::New();
  auto begin = std::chrono::steady_clock::now();
  auto st = t->Start(c);
  auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  if (!st) {
    std::printf("error: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("up %.3f ms\n", took);
  std::fflush(stdout);
  // The first handshake, as the controller's monitor sees it (it reads the
  // statistics once a second; this reads them every millisecond).
  for (int i = 0; i < 30000; ++i) {
    auto stats = t->Stats();
    if (stats && stats->lastHandshake != tv::tunnel::TimePoint{}) {
      auto on = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
      std::printf("on %.3f ms\n", on);
      std::fflush(stdout);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int sig;
  sigwait(&stop, &sig);
  t->Stop();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::printf("down\n");
  return 0;
}
