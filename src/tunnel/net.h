// What the tunnel asks of the machine's IP configuration and of the kill
// switch, as one small interface: the program passes the system's (the IP
// Helper and filtering packages), tests pass a model they drive by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sys/error.h"
#include "winipcfg/types.h"

namespace tv::tunnel {

using winipcfg::AddressFamily;
using winipcfg::IPNet;
using winipcfg::LUID;
using winipcfg::MibIfRow2;
using winipcfg::MibIPforwardRow2;
using winipcfg::MibIPInterfaceRow;
using winipcfg::MibNotificationType;
using winipcfg::RouteSpec;

inline constexpr MibNotificationType kParameterNotification = 0;
inline constexpr MibNotificationType kAddInstance = 1;

// One adapter of the adapter-address list, as far as the clean-up of stale
// addresses reads it.
struct AdapterAddresses {
  LUID luid = 0;
  uint32_t operStatus = 0;
  std::vector<IPNet> unicast;  // address and on-link mask (none where the length exceeds the address)
};

// A change-notification registration. Unregister returns once no handler of
// it is running, and no handler runs afterwards; it is idempotent and must
// not be called from one of its own handlers.
class Registration {
 public:
  virtual ~Registration() = default;
  virtual void Unregister() = 0;
};
using RegistrationPtr = std::unique_ptr<Registration>;

// The row is the notification's, valid during the call only; null for an
// initial notification.
using RouteChangeFn = std::function<void(MibNotificationType, const MibIPforwardRow2*)>;
using InterfaceChangeFn = std::function<void(MibNotificationType, const MibIPInterfaceRow*)>;

class Net {
 public:
  virtual ~Net() = default;
  virtual Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) = 0;
  virtual Result<MibIfRow2> Interface(LUID luid) = 0;
  virtual Result<MibIPInterfaceRow> IPInterface(LUID luid, AddressFamily family) = 0;
  virtual Status SetIPInterface(const MibIPInterfaceRow& row) = 0;
  virtual Status SetIPAddressesForFamily(LUID luid, AddressFamily family, std::span<const IPNet> addresses) = 0;
  virtual Status SetRoutesForFamily(LUID luid, AddressFamily family, std::span<const RouteSpec* const> routes) = 0;
  virtual Status SetDNS(LUID luid, AddressFamily family, const std::vector<std::vector<uint8_t>>& servers,
                        const std::vector<std::string>& domains) = 0;
  virtual Status FlushRoutes(LUID luid, AddressFamily family) = 0;
  virtual Status FlushIPAddresses(LUID luid, AddressFamily family) = 0;
  virtual Status DeleteIPAddress(LUID luid, const IPNet& address) = 0;
  virtual Result<std::vector<AdapterAddresses>> GetAdaptersAddresses(AddressFamily family) = 0;
  // Both for all families.
  virtual Result<RegistrationPtr> RegisterRouteChangeCallback(RouteChangeFn fn) = 0;
  virtual Result<RegistrationPtr> RegisterInterfaceChangeCallback(InterfaceChangeFn fn) = 0;
};

class Firewall {
 public:
  virtual ~Firewall() = default;
  virtual Status EnableFirewall(LUID luid, bool unrestricted, const std::vector<std::vector<uint8_t>>& dns) = 0;
  // Closes the filtering session if one is open, which removes every rule.
  virtual void DisableFirewall() = 0;
};

}  // namespace tv::tunnel
