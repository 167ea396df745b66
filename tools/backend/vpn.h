// The VPN side of one server of the data: an AmneziaWG device on a Linux TUN
// interface that holds the pool's gateway address, listening where the
// server entry says, with its obfuscation, and accepting exactly the devices
// the service has registered for that server.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "awg/device.h"
#include "backend/data.h"
#include "sys/error.h"

namespace tv::backend {

class VpnServer {
 public:
  // `gateway` is "a.b.c.d/prefix". Needs the right to create TUN devices.
  static Result<std::unique_ptr<VpnServer>> start(const Server& server, const std::string& ifname,
                                                  const std::string& gateway);
  ~VpnServer();

  // Makes the peers match the devices of this server in `devices` (the
  // service's device list): new keys are added, moved addresses replaced,
  // keys that left removed. Sessions of unchanged peers go on.
  Status sync(const nlohmann::json& devices);

  uint16_t port();

 private:
  VpnServer(std::string id, std::unique_ptr<awg::Device> dev) : id_(std::move(id)), dev_(std::move(dev)) {}

  const std::string id_;
  std::unique_ptr<awg::Device> dev_;
  std::mutex mu_;
  std::map<std::string, std::string> peers_;  // hex key -> allowed "a.b.c.d/32"
};

}  // namespace tv::backend
