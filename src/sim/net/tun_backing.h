// Real packets for the simulated Wintun adapter on Linux: when the setting
// TAVRIN_SIM_TUN=1 asks for it, an adapter is backed by a Linux TUN device
// of its name, and the adapter's addresses, routes, MTU and DNS servers in
// the simulated stack are mirrored into the kernel of the network namespace
// the process runs in. Never in the machine's initial network namespace, so
// that a developer's own network is never rerouted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "sys/error.h"

namespace tv::sim::tun {

// Whether the setting asks for real TUN devices.
bool requested();
// Fails when this process runs in the machine's initial network namespace.
Status allowedHere();
// Whether the kernel interface of that name is the TUN device of a backing
// (from just before it is made until it is gone).
bool backs(const std::string& kernelName);

class Backing {
 public:
  // Opens the TUN device `name` for the adapter `luid` and starts moving
  // packets: what the kernel routes into the device goes to `toSession`;
  // write() hands packets to the kernel. Starts mirroring the adapter's
  // configuration into the kernel.
  static Result<std::unique_ptr<Backing>> open(const std::string& name, uint64_t luid,
                                               std::function<void(std::span<const uint8_t>)> toSession);
  // Stops both and removes the TUN device (and with it what was mirrored).
  ~Backing();

  void write(std::span<const uint8_t> packet);

  struct State;

 private:
  explicit Backing(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace tv::sim::tun
