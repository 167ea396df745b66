/*
 * Turns key=value text into a ConfigChange, applies such a change to the core and the device
 * settings, and writes their state back in the same format. Parsing touches nothing but its own
 * result, while applying has no way to report failure, so whatever can be refused must be refused
 * in the parser. Position matters in the text: device keys come first, and each public_key line
 * opens a peer that owns the lines after it. The functions ending in Locked rely on the caller
 * holding the core's mutex throughout.
 */
#include "awg/config.h"

#include <algorithm>
#include <charconv>

#include "sys/format.h"

namespace tv::awg {

namespace {

bool parseHexKey(std::string_view s, Key& out) {
  auto bytes = parseHexText(s);
  if (!bytes || bytes->size() != out.size()) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// The whole text must be one number that fits T. For a uint16_t, "70000" fails as out of range,
// "80x" because parsing stops before the end, and "+5" or " 5" because from_chars accepts neither
// a plus sign nor leading spaces.
template <class T>
bool parseInt(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

bool isZero(const Key& k) { return std::all_of(k.begin(), k.end(), [](uint8_t b) { return b == 0; }); }

// Quotes the value in the message, so it must not be used for keys that carry secrets.
Error bad(std::string_view key, std::string_view value, std::string_view why) {
  return errorf("%s=%q: %s", key, value, why);
}

// The index of an obfuscation key in kObfuscationKeys, or -1.
int obfuscationKey(std::string_view key) {
  for (size_t i = 0; i < std::size(kObfuscationKeys); ++i)
    if (key == kObfuscationKeys[i]) return int(i);
  return -1;
}

// Secrets never appear in an error.
Error badSecret(std::string_view key) { return errorf("%s: not 64 hexadecimal digits", key); }

}  // namespace

std::string hexKey(const Key& k) {
  return hexText(k);
}

ConfigChange::~ConfigChange() {
  // Two levels to check: the outer optional says the key was named, the inner one that there is a
  // key to wipe rather than a request to remove it.
  if (privateKey && *privateKey) wipe(**privateKey);
  for (auto& p : peers)
    if (p.psk) wipe(*p.psk);
}

Result<ConfigChange> parseConfig(std::string_view text, const Obfuscation& current) {
  ConfigChange c;
  Obfuscation obf = current;
  bool obfTouched = false;
  PeerChange* peer = nullptr;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // The last line needs no newline: without one, the line takes all that is left and the text
    // becomes empty, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail(errorf("line %q: expected key=value", line));
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);

    // Tested before the device and peer branches because it is valid in both: it ends the device
    // section the first time and the previous peer every time after.
    if (key == "public_key") {
      Key k;
      if (!parseHexKey(value, k)) return fail(bad(key, value, "not 64 hexadecimal digits"));
      // Its shared secret with any private key is zero, known to everyone:
      // anyone could then complete a handshake as this peer.
      if (lowOrder(k))
        return fail(errorf("public_key of peer %d: a point of small order, which cannot be a peer's key",
                           int(c.peers.size() + 1)));
      c.peers.push_back({});
      // Taken anew after each push_back, since growth of the vector may move the peers and leave
      // the old pointer dangling.
      peer = &c.peers.back();
      peer->pub = k;
      continue;
    }
    if (!peer) {
      if (key == "private_key") {
        Key k;
        Wiper wipeKey(k);
        if (!parseHexKey(value, k)) return fail(badSecret(key));
        if (!isZero(k) && !publicKey(k)) return fail(errorf("%s: the key cannot be used", key));
        // An all-zero key asks for removal. The empty inner optional still sets the outer one,
        // which keeps "remove the key" distinct from "key not mentioned".
        c.privateKey = isZero(k) ? std::optional<Key>() : std::optional<Key>(k);
      } else if (key == "listen_port") {
        uint16_t v;
        if (!parseInt(value, v)) return fail(bad(key, value, "not a port number"));
        c.listenPort = v;
      } else if (key == "fwmark") {
        uint32_t v;
        if (!parseInt(value, v)) return fail(bad(key, value, "not a 32-bit number"));
        c.fwmark = v;
      } else if (key == "replace_peers") {
        if (value != "true") return fail(bad(key, value, "only \"true\" is allowed"));
        c.replacePeers = true;
      } else if (int i = obfuscationKey(key); i >= 0) {
        int64_t v;
        if (!parseInt(value, v)) return fail(bad(key, value, "not a decimal number"));
        *obf.fields()[size_t(i)] = v;
        obfTouched = true;
      } else {
        return fail(bad(key, value, "unknown device key"));
      }
      continue;
    }
    if (key == "remove") {
      if (value != "true") return fail(bad(key, value, "only \"true\" is allowed"));
      peer->remove = true;
    } else if (key == "update_only") {
      if (value != "true") return fail(bad(key, value, "only \"true\" is allowed"));
      peer->updateOnly = true;
    } else if (key == "preshared_key") {
      Key k;
      Wiper wipeKey(k);
      if (!parseHexKey(value, k)) return fail(badSecret(key));
      peer->psk = k;
    } else if (key == "endpoint") {
      auto e = parseEndpoint(value);
      if (!e) return fail(bad(key, value, "not an address:port endpoint"));
      peer->endpoint = *e;
    } else if (key == "persistent_keepalive_interval") {
      // Read as 16 bits although the field is wider, which is what limits the interval to 65535.
      uint16_t v;
      if (!parseInt(value, v)) return fail(bad(key, value, "not a number of seconds from 0 to 65535"));
      peer->keepalive = v;
    } else if (key == "replace_allowed_ips") {
      if (value != "true") return fail(bad(key, value, "only \"true\" is allowed"));
      peer->replaceAllowed = true;
    } else if (key == "allowed_ip") {
      auto p = parsePrefix(value);
      if (!p) return fail(bad(key, value, "not an address/prefix"));
      peer->allowed.push_back(*p);
    } else if (key == "protocol_version") {
      if (value != "1") return fail(bad(key, value, "only version 1 is supported"));
    } else if (key == "private_key" || key == "listen_port" || key == "fwmark" || key == "replace_peers" ||
               obfuscationKey(key) >= 0) {
      return fail(bad(key, value, "a device key after the first public_key"));
    } else {
      return fail(bad(key, value, "unknown peer key"));
    }
  }
  if (obfTouched) {
    // Checked once after the loop, on the new values merged with the current ones, so the order of
    // the lines does not matter and a half-changed set is never judged.
    if (auto st = checkObfuscation(obf); !st) return fail(st.error());
    c.obfuscation = obf;
  }
  return c;
}

void applyConfigLocked(Core& core, DeviceSettings& settings, const ConfigChange& c, Outbox& out) {
  // Must come before the peers, because the test against our own public key below has to see the
  // new identity.
  if (c.privateKey) core.setPrivateKeyLocked(*c.privateKey);
  if (c.listenPort) settings.listenPort = *c.listenPort;
  if (c.fwmark) settings.fwmark = *c.fwmark;
  if (c.obfuscation) core.setObfuscationLocked(*c.obfuscation);
  // Also ahead of the loop, or it would remove the peers this same change adds.
  if (c.replacePeers) core.removeAllPeersLocked();
  for (const PeerChange& pc : c.peers) {
    // Removal wins: the other lines given for this peer are ignored.
    if (pc.remove) {
      core.removePeerLocked(pc.pub);
      continue;
    }
    auto p = core.findPeerLocked(pc.pub);
    if (!p && pc.updateOnly) continue;
    // Our own public key is never a peer.
    if (auto& self = core.identityLocked(); self && self->pub == pc.pub) continue;
    if (!p) p = core.addPeerLocked(pc.pub);
    if (pc.psk) p->psk = *pc.psk;
    if (pc.endpoint) p->endpoint = *pc.endpoint;
    // Clearing comes before adding, so the listed prefixes survive even if the text named them
    // ahead of replace_allowed_ips.
    if (pc.replaceAllowed) p->allowed.clear();
    for (const Prefix& pre : pc.allowed) {
      // A prefix belongs to one peer: adding it here takes it from another.
      for (auto& other : core.peersLocked())
        std::erase(other->allowed, pre);
      // The erase above covers this peer too, so a prefix it already held, or one listed twice,
      // ends up here once.
      p->allowed.push_back(pre);
    }
    // Left to the end so that a keepalive starting at once finds the endpoint and preshared key
    // already in place.
    if (pc.keepalive) core.setKeepaliveLocked(*p, *pc.keepalive, out);
  }
}

namespace {

void appendLine(std::string& s, std::string_view key, std::string_view value) {
  s += key;
  s += '=';
  s += value;
  s += '\n';
}

// The "get" text but for the private key: nothing secret.
std::string publicTextLocked(const Core& core, const DeviceSettings& settings) {
  std::string s;
  auto line = [&](std::string_view k, const std::string& v) { appendLine(s, k, v); };
  line("listen_port", std::to_string(settings.listenPort));
  if (settings.fwmark) line("fwmark", std::to_string(settings.fwmark));
  const Obfuscation& o = core.obfuscationLocked();
  if (!o.plain()) {
    auto values = o.values();
    for (size_t i = 0; i < values.size(); ++i) line(kObfuscationKeys[i], std::to_string(values[i]));
  }
  for (auto& p : core.peersLocked()) {
    line("public_key", hexKey(p->pub));
    if (p->endpoint.valid()) line("endpoint", formatEndpoint(p->endpoint));
    // The wall time is split in two: 1700000000123456789 ns is written as 1700000000 seconds and
    // 123456789 nanoseconds.
    line("last_handshake_time_sec", std::to_string(p->lastHandshakeWallNs / 1000000000));
    line("last_handshake_time_nsec", std::to_string(p->lastHandshakeWallNs % 1000000000));
    line("tx_bytes", std::to_string(p->txBytes));
    line("rx_bytes", std::to_string(p->rxBytes));
    line("persistent_keepalive_interval", std::to_string(p->keepaliveInterval));
    for (auto& a : p->allowed) line("allowed_ip", formatPrefix(a));
    line("protocol_version", "1");
  }
  return s;
}

}  // namespace

std::string configTextLocked(const Core& core, const DeviceSettings& settings) {
  // The private key's line comes first, but the rest is written before it:
  // the whole text then goes into one block reserved for it, and no growth
  // leaves a copy of the key behind in freed memory.
  constexpr std::string_view kKeyName = "private_key";
  std::string rest = publicTextLocked(core, settings);
  const auto& self = core.identityLocked();
  std::string s;
  // With a key, its line takes 11 characters of name, 64 hex digits, the equals sign and the
  // newline: 77 on top of the rest.
  s.reserve((self ? kKeyName.size() + 2 * sizeof(Key) + 2 : 0) + rest.size());
  if (self) {
    std::string hex = hexKey(self->priv);
    appendLine(s, kKeyName, hex);
    // This temporary is a second copy of the key; the returned text still contains one.
    wipeText(hex);
  }
  s += rest;
  return s;
}

}  // namespace tv::awg
