// awg-server: the tunnel device on a Linux TUN interface, as a server or a
// test peer. Configuration is the device's own key=value text, read from a
// file or standard input ("-"); the interface's addresses and routes are
// the caller's (ip address add ...).
//
//   awg-server -i awg0 [-m 1420] [-v] -c server.conf
//
// Prints "listening on port N" and "public key BASE64" once up; runs until
// SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "awg/adapter.h"
#include "awg/bind.h"
#include "awg/device.h"
#include "sys/base64.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: awg-server -i IFNAME [-m MTU] [-v] -c CONFIG|-\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ifname, config;
  size_t mtu = 0;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-i" && i + 1 < argc) ifname = argv[++i];
    else if (a == "-c" && i + 1 < argc) config = argv[++i];
    else if (a == "-m" && i + 1 < argc) mtu = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "-v") verbose = true;
    else return usage();
  }
  if (ifname.empty() || config.empty()) return usage();

  std::stringstream text;
  if (config == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream f(config);
    if (!f) {
      std::fprintf(stderr, "awg-server: cannot read %s\n", config.c_str());
      return 1;
    }
    text << f.rdbuf();
  }

  // Blocked here, before any thread starts, and taken with sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto adapter = tv::awg::createTunAdapter(ifname, mtu);
  if (!adapter) {
    std::fprintf(stderr, "awg-server: %s\n", adapter.error().text().c_str());
    return 1;
  }
  tv::awg::Logger log;
  log.error = [](const std::string& s) { std::fprintf(stderr, "awg: %s\n", s.c_str()); };
  if (verbose) log.verbose = [](const std::string& s) { std::fprintf(stderr, "awg: %s\n", s.c_str()); };
  tv::awg::Device dev(std::move(*adapter), tv::awg::createDefaultBind(), log);

  if (auto st = dev.ipcSet(text.str()); !st) {
    std::fprintf(stderr, "awg-server: configuration: %s\n", st.error().text().c_str());
    return 1;
  }
  if (auto st = dev.up(); !st) {
    std::fprintf(stderr, "awg-server: up: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("listening on port %u\n", unsigned(dev.listenPort()));
  if (auto key = dev.publicKey()) {
    std::printf("public key %s\n",
                tv::base64::encode(std::string_view(reinterpret_cast<const char*>(key->data()), key->size())).c_str());
  }
  std::fflush(stdout);

  int sig;
  sigwait(&stop, &sig);
  dev.close();
  return 0;
}
