// Command-line options of tavrin-backend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/faults.h"
#include "backend/front.h"
#include "backend/service.h"
#include "sys/error.h"

namespace tv::backend {

struct Options {
  std::string dataFile;  // empty: the demo data
  std::string host = "127.0.0.1";
  int port = 8787;
  ServiceOptions service;
  FrontOptions front;
  FaultPlan faults;
  std::string vpnServer;  // --vpn: the server whose VPN side runs here
  std::string vpnInterface = "tavrin-srv";
  std::string hashCode;  // --hash-code: print the code's hash and stop
  bool help = false;
};

Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace tv::backend
