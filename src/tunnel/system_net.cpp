// The tunnel's view of the system: the IP configuration package and the
// kill switch, behind the tunnel's Net and Firewall.
#include <algorithm>
#include <cstring>
#include <optional>

#include "firewall/firewall.h"
#include "sys/addr.h"
#include "tunnel/net.h"
#include "winipcfg/winipcfg.h"

namespace tv::tunnel {
namespace {

namespace ip = winipcfg;

// The address bytes of a unicast entry, when the system gave a socket
// address long enough to hold them.
std::optional<std::vector<uint8_t>> unicastIP(const ip::SocketAddress& a) {
  // Too short to hold even the family field, which decides how the rest is read.
  if (!a.lpSockaddr || a.iSockaddrLength < int32_t(sizeof(uint16_t))) return std::nullopt;
  ip::RawSockaddrInet sa{};
  // Copies no more than the entry holds or `sa` can take; bytes not given stay zero.
  std::memcpy(&sa, a.lpSockaddr, std::min(size_t(a.iSockaddrLength), sizeof sa));
  // Family 2, port 2 and address 4 bytes make 8; family 2, port 2, flow information 4 and address
  // 16 make 24.
  const int32_t end = sa.Family == ip::AF_INET_ ? 8 : 24;  // where sin_addr / sin6_addr end
  auto bytes = sa.IP();
  // An IPv6 entry of only 16 bytes would give an address whose last 8 bytes are the zero fill, so
  // it is dropped.
  if (bytes.empty() || a.iSockaddrLength < end) return std::nullopt;
  return bytes;
}

// Owns one winipcfg callback. Dropping cb_ in the first Unregister() makes a second call, or the
// destructor's, do nothing.
class SystemRegistration final : public Registration {
 public:
  explicit SystemRegistration(std::shared_ptr<ip::ChangeCallback> cb) : cb_(std::move(cb)) {}
  ~SystemRegistration() override { Unregister(); }
  void Unregister() override {
    if (cb_) (void)cb_->Unregister();
    cb_.reset();
  }

 private:
  std::shared_ptr<ip::ChangeCallback> cb_;
};

// Stateless pass-through to winipcfg. Only the adapter list and the change handlers are converted
// on the way.
class SystemNet final : public Net {
 public:
  Result<std::vector<MibIPforwardRow2>> GetIPForwardTable2(AddressFamily family) override {
    return ip::GetIPForwardTable2(family);
  }
  Result<MibIfRow2> Interface(LUID luid) override { return ip::Interface(luid); }
  Result<MibIPInterfaceRow> IPInterface(LUID luid, AddressFamily family) override {
    return ip::IPInterface(luid, family);
  }
  Status SetIPInterface(const MibIPInterfaceRow& row) override { return row.Set(); }
  Status SetIPAddressesForFamily(LUID luid, AddressFamily family, std::span<const IPNet> addresses) override {
    return ip::SetIPAddressesForFamily(luid, family, addresses);
  }
  Status SetRoutesForFamily(LUID luid, AddressFamily family, std::span<const RouteSpec* const> routes) override {
    return ip::SetRoutesForFamily(luid, family, routes);
  }
  Status SetDNS(LUID luid, AddressFamily family, const std::vector<std::vector<uint8_t>>& servers,
                const std::vector<std::string>& domains) override {
    return ip::SetDNS(luid, family, servers, domains);
  }
  Status FlushRoutes(LUID luid, AddressFamily family) override { return ip::FlushRoutes(luid, family); }
  Status FlushIPAddresses(LUID luid, AddressFamily family) override { return ip::FlushIPAddresses(luid, family); }
  Status DeleteIPAddress(LUID luid, const IPNet& address) override { return ip::DeleteIPAddress(luid, address); }

  // Flattens the system's linked lists into values, so the caller follows no system pointers. An
  // adapter without readable addresses is still listed, with `unicast` empty.
  Result<std::vector<AdapterAddresses>> GetAdaptersAddresses(AddressFamily family) override {
    auto list = ip::GetAdaptersAddresses(family, 0);
    if (!list) return fail(list.error());
    std::vector<AdapterAddresses> out;
    for (const ip::IPAdapterAddresses* a : *list) {
      AdapterAddresses item{a->Luid, a->OperStatus, {}};
      for (auto* u = a->FirstUnicastAddress; u; u = u->Next)
        if (auto bytes = unicastIP(u->Address)) {
          // Read first, because the next line moves `bytes` away before the mask is made.
          const size_t size = bytes->size();
          item.unicast.push_back({std::move(*bytes), addr::prefixMask(u->OnLinkPrefixLength, size)});
        }
      out.push_back(std::move(item));
    }
    return out;
  }

  // winipcfg hands over a reference, so the pointer that `fn` gets here is never null, though Net
  // lets handlers receive null.
  Result<RegistrationPtr> RegisterRouteChangeCallback(RouteChangeFn fn) override {
    auto cb = ip::RegisterRouteChangeCallback(
        [fn = std::move(fn)](MibNotificationType type, const MibIPforwardRow2& row) { fn(type, &row); });
    if (!cb) return fail(cb.error());
    return RegistrationPtr(std::make_unique<SystemRegistration>(std::move(*cb)));
  }
  Result<RegistrationPtr> RegisterInterfaceChangeCallback(InterfaceChangeFn fn) override {
    auto cb = ip::RegisterInterfaceChangeCallback(
        [fn = std::move(fn)](MibNotificationType type, const MibIPInterfaceRow& row) { fn(type, &row); });
    if (!cb) return fail(cb.error());
    return RegistrationPtr(std::make_unique<SystemRegistration>(std::move(*cb)));
  }
};

// Holds no session of its own: the state is behind the free functions, so all instances act on the
// same one.
class SystemFirewall final : public Firewall {
 public:
  Status EnableFirewall(LUID luid, bool unrestricted, const std::vector<std::vector<uint8_t>>& dns) override {
    return firewall::EnableFirewall(luid, unrestricted, dns);
  }
  void DisableFirewall() override { firewall::DisableFirewall(); }
};

}  // namespace

// Each call makes a new object; neither class has data members, so instances are interchangeable.
std::shared_ptr<Net> systemNet() { return std::make_shared<SystemNet>(); }
std::shared_ptr<Firewall> systemFirewall() { return std::make_shared<SystemFirewall>(); }

}  // namespace tv::tunnel
