// The WireGuard cross-platform configuration protocol (key=value lines),
// with the AmneziaWG obfuscation keys: "set" is parsed whole and checked
// before anything changes, so a bad line or an inconsistent obfuscation set
// leaves the device as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "awg/core.h"
#include "sys/error.h"

namespace tv::awg {

// Settings that belong to the device around the core.
struct DeviceSettings {
  uint16_t listenPort = 0;  // 0: the device picks one
  uint32_t fwmark = 0;
};

struct PeerChange {
  Key pub{};
  bool remove = false, updateOnly = false, replaceAllowed = false;
  std::optional<Key> psk;
  std::optional<Endpoint> endpoint;
  std::optional<uint32_t> keepalive;
  std::vector<Prefix> allowed;
};

// Holds secrets: they are wiped with it.
struct ConfigChange {
  ConfigChange() = default;
  ConfigChange(ConfigChange&&) = default;
  ConfigChange& operator=(ConfigChange&&) = default;
  ConfigChange(const ConfigChange&) = delete;
  ConfigChange& operator=(const ConfigChange&) = delete;
  ~ConfigChange();

  std::optional<std::optional<Key>> privateKey;  // inner nullopt: remove the key
  std::optional<uint16_t> listenPort;
  std::optional<uint32_t> fwmark;
  std::optional<Obfuscation> obfuscation;  // the whole resulting set
  bool replacePeers = false;
  std::vector<PeerChange> peers;
};

// A key as the configuration texts write it: 64 lower-case hex digits.
std::string hexKey(const Key& k);

// Parses a "set" text against the current obfuscation values (keys not named
// keep theirs). Errors name the key and, except for secrets, the value.
Result<ConfigChange> parseConfig(std::string_view text, const Obfuscation& current);

// Applies a parsed change, with core.mutex() held. Keepalives that start at
// once land in `out`.
void applyConfigLocked(Core& core, DeviceSettings& settings, const ConfigChange& change, Outbox& out);

// The "get" text, with core.mutex() held.
std::string configTextLocked(const Core& core, const DeviceSettings& settings);

}  // namespace tv::awg
