// The records' own operations: address conversion and the single-row calls.
#include <algorithm>
#include <cstring>

#include "sys/addr.h"
#include "sys/winerror.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/types.h"

namespace tv::winipcfg {

// The IPv4 form is tried first, so the family follows from the address and not from its length
// alone. The record is written only after a form matched: on ERROR_INVALID_PARAMETER it keeps its
// former family and bytes.
Status RawSockaddrInet::SetIP(std::span<const uint8_t> ip, uint16_t port) {
  if (auto v4 = addr::ipv4Form(ip)) {
    Family = AF_INET_;
    // All 26 bytes are cleared first, or the tail of a longer IPv6 address stored earlier would
    // stay behind the 4 new bytes.
    std::memset(data, 0, sizeof data);
    std::memcpy(data, &port, 2);
    std::memcpy(data + 2, v4->data(), 4);
    return {};
  }
  if (auto v6 = addr::ipv6Form(ip)) {
    Family = AF_INET6_;
    std::memset(data, 0, sizeof data);  // flow information and scope id 0
    std::memcpy(data, &port, 2);
    // Offset 6 skips port(2) and flowinfo(4); the address ends at 22, where the scope id begins.
    std::memcpy(data + 6, v6->data(), 16);
    return {};
  }
  return failSystem(ERROR_INVALID_PARAMETER);
}

std::vector<uint8_t> RawSockaddrInet::IP() const {
  if (Family == AF_INET_) return {data + 2, data + 6};
  if (Family == AF_INET6_) return {data + 6, data + 22};
  return {};
}

// The address goes first because it is the step that can fail; PrefixLength then keeps its old
// value. The port is 0, as a prefix has none.
Status IPAddressPrefix::SetIPNet(const IPNet& net) {
  if (auto s = Prefix.SetIP(net.IP, 0); !s) return s;
  PrefixLength = static_cast<uint8_t>(addr::prefixLength(net.Mask));
  return {};
}

void MibUnicastIPAddressRow::Init() { iphlp::initializeUnicastIpAddressEntry(this); }
Status MibUnicastIPAddressRow::Create() const { return iphlp::check(iphlp::createUnicastIpAddressEntry(this)); }
Status MibUnicastIPAddressRow::Delete() const { return iphlp::check(iphlp::deleteUnicastIpAddressEntry(this)); }

void MibIPforwardRow2::Init() { iphlp::initializeIpForwardEntry(this); }
Status MibIPforwardRow2::Create() const { return iphlp::check(iphlp::createIpForwardEntry2(this)); }
Status MibIPforwardRow2::Delete() const { return iphlp::check(iphlp::deleteIpForwardEntry2(this)); }

void MibIPInterfaceRow::Init() { iphlp::initializeIpInterfaceEntry(this); }

// Family and InterfaceLUID must be set before the call. On failure the clamps are skipped and the
// error is returned.
Status MibIPInterfaceRow::get() {
  if (auto s = iphlp::check(iphlp::getIpInterfaceEntry(this)); !s) return s;
  // Windows may report more than the family's width, and refuses such a
  // value when the row is written back.
  if (Family == AF_INET_ && SitePrefixLength > 32) SitePrefixLength = 0;
  // For example, 200 becomes 128 while 64 stays as it is.
  if (Family == AF_INET6_ && SitePrefixLength > 128) SitePrefixLength = 128;
  return {};
}

// Whatever the system writes into the copy is dropped, so the caller's row stays as it was.
Status MibIPInterfaceRow::Set() const {
  MibIPInterfaceRow row = *this;  // the system takes a writable row
  return iphlp::check(iphlp::setIpInterfaceEntry(&row));
}

Status MibIfRow2::get() { return iphlp::check(iphlp::getIfEntry2(this)); }

}  // namespace tv::winipcfg
