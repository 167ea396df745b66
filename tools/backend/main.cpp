// tavrin-backend: a stand-in for the service's HTTP JSON API, for tests,
// development and the demo. See README.md.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "backend/crypto.h"
#include "backend/data.h"
#include "backend/front.h"
#include "backend/options.h"
#include "backend/vpn.h"
#include "sys/format.h"
#include "sys/log.h"

#ifndef TAVRIN_BACKEND_DEMO
#define TAVRIN_BACKEND_DEMO "demo.json"
#endif

using namespace tv::backend;
using tv::fail;

namespace {

// The VPN side of the chosen server, following the service's device list.
tv::Result<std::unique_ptr<VpnServer>> startVpn(Service& service, const Options& options, const std::string& file,
                                            const Clock& clock) {
  auto data = loadData(file, clock.nowMs());
  if (!data) return fail(data.error());
  const Server* server = nullptr;
  for (const auto& s : data->servers)
    if (s.id == options.vpnServer) server = &s;
  if (!server) return fail(tv::strf("--vpn %q: no such server in %s", options.vpnServer, file));
  auto prefix = data->addressPool.substr(data->addressPool.find('/'));
  std::string gateway = service.devices()["gateway"].get<std::string>() + prefix;
  auto vpn = VpnServer::start(*server, options.vpnInterface, gateway);
  if (!vpn) return fail(vpn.error());
  VpnServer* v = vpn->get();
  if (auto st = v->sync(service.devices()); !st) return fail(st.error());
  service.setOnDevicesChanged([v, &service] {
    if (auto st = v->sync(service.devices()); !st) tv::log::printf("vpn: peers: %s", st.error().text());
  });
  return vpn;
}

int serve(const Options& options) {
  Clock clock;
  std::string file = options.dataFile.empty() ? TAVRIN_BACKEND_DEMO : options.dataFile;
  auto data = loadData(file, clock.nowMs());
  if (!data) {
    std::fprintf(stderr, "tavrin-backend: %s\n", data.error().text().c_str());
    return 1;
  }
  auto service = Service::create(std::move(*data), clock, options.service);
  if (!service) {
    std::fprintf(stderr, "tavrin-backend: %s: %s\n", file.c_str(), service.error().text().c_str());
    return 1;
  }
  std::unique_ptr<VpnServer> vpn;
  if (!options.vpnServer.empty()) {
    auto started = startVpn(**service, options, file, clock);
    if (!started) {
      std::fprintf(stderr, "tavrin-backend: %s\n", started.error().text().c_str());
      return 1;
    }
    vpn = std::move(*started);
  }
  Faults faults;
  faults.set(options.faults);
  Front front(**service, faults, clock, options.front);
  auto url = front.bind(options.host, options.port);
  if (!url) {
    std::fprintf(stderr, "tavrin-backend: %s\n", url.error().text().c_str());
    return 1;
  }
  // The first line of standard output is the address, for whoever started us.
  std::printf("%s\n", url->c_str());
  std::fflush(stdout);
  tv::log::printf("listening on %s with %s", *url, file);

  // SIGINT and SIGTERM are blocked in every thread and taken here instead,
  // so that stopping happens on an ordinary thread.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  std::atomic<bool> served{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&stops, &sig);
    // A stop that comes before serving has really begun is lost by the HTTP
    // library, so repeat it until serving has ended.
    while (!served.load()) {
      front.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  bool ok = front.run();
  served.store(true);
  // Wakes the waiter when serving ended on its own.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  tv::log::printf("stopped");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  signal(SIGPIPE, SIG_IGN);

  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "tavrin-backend: %s\n%s", options.error().text().c_str(), usage().c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  initCrypto();
  if (!options->hashCode.empty()) {
    std::printf("%s\n", sha256Hex(normaliseCode(options->hashCode)).c_str());
    return 0;
  }
  tv::log::setOutput(fdopen(dup(STDERR_FILENO), "w"));
  return serve(*options);
}
