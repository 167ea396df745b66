// The controller over the real tunnel as the Linux program runs them, without
// the window: the simulated Windows following this network namespace, the
// simulated Wintun adapter backed by a TUN device (TAVRIN_SIM_TUN=1), a
// store in a fresh folder, and an App made with NewApp. Signs in with the
// access code, selects the country and connects, as the page would; then
// prints "status <status> <error code or ->" at every change the page would
// see, and takes commands on standard input:
//   suspend <ms>   the machine sleeps for that long and wakes
// End of input shuts the controller down (the tunnel stops) and ends.
//
//   recovery-client <base URL> <access code> <country> <store folder>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "sim/base/control.h"
#include "sim/net/netstack.h"
#include "sim/sim.h"
#include "store/store.h"
#include "sys/log.h"
#include "tunnel/tunnel.h"
#include "tunnel/testbed/wintun_library.h"

namespace {

using nlohmann::json;

// What the page was last shown, for the sign-in steps to wait on.
struct Page {
  std::mutex mu;
  std::condition_variable changed;
  json state;
  std::string printed;

  void show(const std::string& push) {
    // "window.tvUpdate && window.tvUpdate(" JSON ")"
    size_t open = push.find('('), close = push.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close <= open) return;
    json j = json::parse(push.substr(open + 1, close - open - 1), nullptr, false);
    if (j.is_discarded()) return;
    std::string status = j.value("status", "");
    std::string error = j["error"].is_object() ? j["error"].value("code", "") : "";
    std::string line = "status " + status + " " + (error.empty() ? "-" : error);
    {
      std::lock_guard lock(mu);
      state = std::move(j);
      if (line != printed) {
        printed = line;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      }
    }
    changed.notify_all();
  }

  template <class Pred>
  bool waitFor(Pred pred) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return pred(state); });
  }
};

int failWith(const std::string& text) {
  std::printf("error %s\n", text.c_str());
  std::fflush(stdout);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return failWith("usage: recovery-client URL CODE COUNTRY FOLDER");
  std::string url = argv[1], code = argv[2], country = argv[3], folder = argv[4];
  tv::log::setOutput(fdopen(dup(2), "w"));

  tv::sim::installAll();
  auto following = tv::sim::net::followHost();
  if (!following) return failWith(following.error().text());
  if (auto w = tv::tunnel::testbed::useSimulatedWintun(folder + "/wintun"); !w) return failWith(w.error().text());

  auto page = std::make_shared<Page>();
  auto app = tv::app::NewApp(tv::store::Store::Open(folder + "/store"), url,
                             [page](std::string push) { page->show(push); }, {});
  app->Init();
  app->Login(code);
  if (!page->waitFor([](const json& s) { return s.value("loggedIn", false) && s["countries"].is_array(); }))
    return failWith("not signed in");
  app->Select(country);
  if (!page->waitFor([&](const json& s) { return s.value("selected", "") == country; }))
    return failWith("the country was not selected");
  app->Connect();

  std::string command;
  while (std::cin >> command) {
    if (command == "suspend") {
      int64_t ms = 0;
      std::cin >> ms;
      tv::sim::control::suspend(ms);
    }
  }
  app->Shutdown();
  std::printf("down\n");
  return 0;
}
