// The interface watcher: waits for the adapter's IP interfaces to appear
// and, per family, starts the default-route monitor and configures address,
// default route, MTU, metric and DNS; removes all of it again at the end.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "awg/adapter.h"
#include "awg/bind.h"
#include "tunnel/config.h"
#include "tunnel/failures.h"
#include "tunnel/net.h"
#include "tunnel/timer.h"

namespace tv::tunnel {

class InterfaceWatcher : public std::enable_shared_from_this<InterfaceWatcher> {
 public:
  static constexpr size_t kErrorRoom = 2;

  // Starts collecting interface arrivals at once.
  static Result<std::shared_ptr<InterfaceWatcher>> watchInterface(std::shared_ptr<Net> net,
                                                                  std::shared_ptr<TimerClock> clock);

  // Once, after the device is up. The binding and the adapter must outlive
  // Destroy().
  void Configure(awg::InterfaceBinding& binder, const parsed& conf, awg::Adapter& tun);
  // Once, at tear-down: stops every notification and, when configured,
  // removes the adapter's routes, addresses and DNS servers.
  void Destroy();

  // Set-up failures; the tunnel forwards them and closes the queue.
  const std::shared_ptr<FailureQueue>& errors() const { return errors_; }

  InterfaceWatcher(std::shared_ptr<Net> net, std::shared_ptr<TimerClock> clock);

 private:
  struct Event {
    LUID luid;
    AddressFamily family;
  };

  void onInterfaceChange(MibNotificationType type, const MibIPInterfaceRow* row);
  void setupLocked(AddressFamily family);
  void reportLocked(Error err);

  const std::shared_ptr<Net> net_;
  const std::shared_ptr<TimerClock> clock_;
  const std::shared_ptr<FailureQueue> errors_;

  std::mutex setupMutex_;
  awg::InterfaceBinding* binder_ = nullptr;
  parsed conf_;
  awg::Adapter* tun_ = nullptr;
  RegistrationPtr interfaceChangeCallback_;
  std::vector<RegistrationPtr> changeCallbacks4_, changeCallbacks6_;
  std::vector<Event> storedEvents_;
  bool destroyed_ = false;
};

// Address, default route, interface row, device MTU (IPv4) and DNS of one
// family of the adapter.
Status configureInterface(Net& net, AddressFamily family, const parsed& conf, awg::Adapter& tun);

// Frees `networks` from adapters that are not up and still hold them.
void cleanupAddressesOnDisconnectedInterfaces(Net& net, AddressFamily family, std::span<const IPNet> networks);

}  // namespace tv::tunnel
