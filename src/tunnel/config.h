// The description of one tunnel to start (filled by the controller), its
// checked form, and the device configuration text made from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/addr.h"
#include "sys/error.h"
#include "tunnel/secret.h"
#include "winipcfg/types.h"

namespace tv::tunnel {

// AmneziaWG framing parameters, passed to the device unchecked.
struct Obfuscation {
  int64_t Jc = 0, Jmin = 0, Jmax = 0, S1 = 0, S2 = 0, H1 = 0, H2 = 0, H3 = 0, H4 = 0;
};

struct Config {
  std::string PrivateKey;        // base64 of 32 bytes
  std::string Address;           // IPv4, optionally "/bits"
  std::vector<std::string> DNS;  // each element may hold several, comma-separated
  int64_t MTU = 0;               // outside 1..1500 means 1280
  std::string ServerKey;         // base64 of 32 bytes
  std::string Endpoint;          // host or IPv4, ":" and port
  std::optional<tunnel::Obfuscation> Obfuscation;  // absent: plain WireGuard framing
  bool KillSwitch = false;
};

struct UDPAddr {
  tv::addr::V4 ip{};
  uint16_t port = 0;
};

// The checked configuration that a running tunnel keeps.
struct parsed {
  SecretText privHex;
  std::string peerHex;
  winipcfg::IPNet addr;  // 4-byte IPv4 address (host bits kept) and mask
  std::vector<std::vector<uint8_t>> dns;  // 4-byte IPv4 or 16-byte IPv6 entries; never empty
  UDPAddr endpoint;
  int32_t mtu = 0;
};

// The 32-byte key in base64 as 64 lower-case hexadecimal digits.
Result<std::string> keyHex(std::string_view key);

// Checks and normalises `c`; the endpoint is resolved (IPv4 only).
Result<parsed> parse(const Config& c);

// The device's "set" text: device settings, then the one peer. It holds the
// private key: the caller wipes it when done. Made in memory reserved for
// the longest text (kUapiRoom), so that growing leaves no copy behind.
inline constexpr size_t kUapiRoom = 1024;
std::string uapi(const Config& c, const parsed& p);

}  // namespace tv::tunnel
