/*
 * Checks a tunnel description and turns it into the form a running tunnel keeps, then into the
 * device's settings text. parse stops at the first bad key, address or endpoint and returns its
 * error, while an unreadable DNS entry is dropped and an MTU out of range is replaced. uapi checks
 * nothing: it takes keys and endpoint from the parsed form and the framing parameters from the raw
 * Config, so both arguments must belong to the same successful parse.
 */
#include "tunnel/config.h"

#include "sys/base64.h"
#include "sys/format.h"
#include "sys/text.h"
#include "tunnel/resolve.h"

namespace tv::tunnel {
namespace {

constexpr int32_t kDefaultMTU = 1280;

// "a.b.c.d" or "a.b.c.d/bits"; the text is already trimmed.
std::optional<winipcfg::IPNet> parseAddress(std::string_view text) {
  std::string withBits(text);
  if (withBits.find('/') == std::string::npos) withBits += "/32";
  size_t slash = withBits.find('/');
  auto ip = addr::parseIPv4(std::string_view(withBits).substr(0, slash));
  std::string_view bitsText = std::string_view(withBits).substr(slash + 1);
  // At most two characters and no leading zero: "/0" and "/24" pass, "/08" and "/024" do not. The
  // length limit also keeps bits below 100, so the sum cannot overflow.
  if (!ip || bitsText.empty() || bitsText.size() > 2 || (bitsText.size() > 1 && bitsText[0] == '0'))
    return std::nullopt;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > 32) return std::nullopt;
  return winipcfg::IPNet{{ip->begin(), ip->end()}, addr::prefixMask(static_cast<unsigned>(bits), 4)};
}

std::vector<std::vector<uint8_t>> parseDNS(const std::vector<std::string>& list) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& element : list) {
    std::string_view rest = element;
    while (true) {
      size_t comma = rest.find(',');
      if (auto ip = addr::parseIP(trimSpace(rest.substr(0, comma)))) {
        // Every address with an IPv4 form is an IPv4 server, kept in 4 bytes.
        if (auto v4 = tv::addr::ipv4Form(*ip)) out.emplace_back(v4->begin(), v4->end());
        else out.push_back(std::move(*ip));
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // Keeps the promise that the list is never empty, also when every entry was unreadable.
  if (out.empty()) out.push_back({1, 1, 1, 1});
  return out;
}

void line(std::string& out, std::string_view key, std::string_view value) {
  out.append(key);
  out += '=';
  out.append(value);
  out += '\n';
}

}  // namespace

Result<std::string> keyHex(std::string_view key) {
  auto bytes = base64::decode(trimSpace(key));
  if (!bytes) return fail("noto'g'ri kalit");
  SecretText raw(std::move(*bytes));  // the key itself, when it is the private one
  if (raw.view().size() != 32) return fail("noto'g'ri kalit");
  return hexText(raw.view());
}

Result<parsed> parse(const Config& c) {
  parsed p;
  auto priv = keyHex(c.PrivateKey);
  if (!priv) return fail(errorf("private key: %w", priv.error()));
  p.privHex = SecretText(std::move(*priv));
  auto peer = keyHex(c.ServerKey);
  if (!peer) return fail(errorf("server key: %w", peer.error()));
  p.peerHex = std::move(*peer);
  auto net = parseAddress(trimSpace(c.Address));
  if (!net) return fail(strf("noto'g'ri manzil: %q", c.Address));
  p.addr = *net;
  p.dns = parseDNS(c.DNS);
  // Comes after the other checks that can fail, so a malformed key or address is reported without
  // a name lookup.
  auto ep = resolveUDP4(trimSpace(c.Endpoint));
  if (!ep) return fail(errorf("server manzili: %w", ep.error()));
  p.endpoint = *ep;
  // Compared in 64 bits before narrowing: 4294968696 gives 1280, where a cast first would have
  // wrapped to 1400.
  p.mtu = c.MTU < 1 || c.MTU > 1500 ? kDefaultMTU : static_cast<int32_t>(c.MTU);
  return p;
}

std::string uapi(const Config& c, const parsed& p) {
  std::string out;
  out.reserve(kUapiRoom);
  line(out, "private_key", p.privHex.view());
  if (const auto& o = c.Obfuscation) {
    const std::pair<const char*, int64_t> values[] = {{"jc", o->Jc}, {"jmin", o->Jmin}, {"jmax", o->Jmax},
                                                      {"s1", o->S1}, {"s2", o->S2},     {"h1", o->H1},
                                                      {"h2", o->H2}, {"h3", o->H3},     {"h4", o->H4}};
    for (auto& [key, v] : values) line(out, key, std::to_string(v));
  }
  // Order matters from here on: the old peers are cleared first, public_key then selects the peer,
  // and the lines after it apply to that peer.
  line(out, "replace_peers", "true");
  line(out, "public_key", p.peerHex);
  line(out, "endpoint", addr::ipv4Text(p.endpoint.ip) + ":" + std::to_string(p.endpoint.port));
  // In seconds; regular packets keep NAT mappings on the way open.
  line(out, "persistent_keepalive_interval", "25");
  line(out, "replace_allowed_ips", "true");
  // The two ranges together cover all IPv4 and IPv6 addresses, so any destination may go to this
  // peer.
  line(out, "allowed_ip", "0.0.0.0/0");
  line(out, "allowed_ip", "::/0");
  return out;
}

}  // namespace tv::tunnel
