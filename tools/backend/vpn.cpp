/*
 * Runs one server entry as an AmneziaWG device on a TUN interface and keeps its peers in step with
 * the device list. start() resolves the key and port first, so a bad one fails before an interface
 * exists, then sets the address, configures the device and brings it up with no peers. sync()
 * later sends only the differences from peers_, the last set the device accepted.
 */
#include "backend/vpn.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "awg/config.h"
#include "backend/crypto.h"
#include "sys/format.h"
#include "sys/log.h"

namespace tv::backend {
namespace {

// An inline key wins over the key file, of which only the first line is read. Either must pass
// decodeKey, and the result is the hex form that the device's configuration text takes.
Result<std::string> privateKeyOf(const Server& s) {
  std::string text = s.privateKey;
  if (text.empty() && !s.privateKeyFile.empty()) {
    std::ifstream f(s.privateKeyFile);
    if (!f) return fail(strf("server %s: cannot read %s", s.id, s.privateKeyFile));
    std::getline(f, text);
  }
  auto key = decodeKey(text);
  if (!key) return fail(strf("server %s: no usable private key", s.id));
  return awg::hexKey(*key);
}

Result<uint16_t> portOf(const std::string& listen) {
  // The last colon is used, so "[::1]:51820" gives port 51820; the host part is not looked at.
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return fail(strf("listen %q has no port", listen));
  int port = std::atoi(listen.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return fail(strf("listen %q has no port", listen));
  return static_cast<uint16_t>(port);
}

// Gives the interface its address and brings it up.
Status configureInterface(const std::string& ifname, const std::string& gateway) {
  auto slash = gateway.find('/');
  std::string ip = gateway.substr(0, slash);
  int bits = slash == std::string::npos ? 32 : std::atoi(gateway.c_str() + slash + 1);
  in_addr addr{}, mask{};
  if (inet_pton(AF_INET, ip.c_str(), &addr) != 1 || bits < 0 || bits > 32)
    return fail(strf("bad gateway %q", gateway));
  // /24 gives ~0 << 8, or 255.255.255.0. Prefix 0 is handled apart because shifting a 32-bit value
  // by 32 is undefined.
  mask.s_addr = htonl(bits == 0 ? 0 : ~uint32_t(0) << (32 - bits));
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fail(strf("socket: %s", std::strerror(errno)));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, ifname.c_str(), IFNAMSIZ - 1);
  auto set = [&](unsigned long req, const in_addr& a) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    sin->sin_addr = a;
    return ::ioctl(s, req, &ifr) == 0;
  };
  bool ok = set(SIOCSIFADDR, addr) && set(SIOCSIFNETMASK, mask);
  // Address and flags share a union in ifreq, so the current flags are read first; IFF_UP is then
  // added without clearing the others.
  if (ok) ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP;
    ok = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  // Saved before close(), which may overwrite errno.
  int e = errno;
  ::close(s);
  if (!ok) return fail(strf("configure %s: %s", ifname, std::strerror(e)));
  return {};
}

}  // namespace

Result<std::unique_ptr<VpnServer>> VpnServer::start(const Server& s, const std::string& ifname,
                                                    const std::string& gateway) {
  auto priv = privateKeyOf(s);
  if (!priv) return fail(priv.error());
  auto port = portOf(s.listen);
  if (!port) return fail(port.error());
  auto tun = awg::createTunAdapter(ifname, static_cast<size_t>(s.mtu));
  if (!tun) return fail(tun.error());
  if (auto st = configureInterface(ifname, gateway); !st) return fail(st.error());

  awg::Logger logger;
  logger.error = [id = s.id](const std::string& line) { log::printf("vpn %s: %s", id, line); };
  auto dev = std::make_unique<awg::Device>(std::move(*tun), awg::createDefaultBind(), logger);
  std::ostringstream conf;
  conf << "private_key=" << *priv << "\nlisten_port=" << *port << "\n";
  if (const auto& o = s.obfuscation) {
    conf << "jc=" << o->jc << "\njmin=" << o->jmin << "\njmax=" << o->jmax << "\ns1=" << o->s1 << "\ns2=" << o->s2
         << "\nh1=" << o->h1 << "\nh2=" << o->h2 << "\nh3=" << o->h3 << "\nh4=" << o->h4 << "\n";
  }
  if (auto st = dev->ipcSet(conf.str()); !st) return fail(errorf("server %s: %w", s.id, st.error()));
  if (auto st = dev->up(); !st) return fail(errorf("server %s: %w", s.id, st.error()));
  log::printf("vpn %s: listening on UDP port %d on %s (%s)", s.id, dev->listenPort(), ifname, gateway);
  return std::unique_ptr<VpnServer>(new VpnServer(s.id, std::move(dev)));
}

VpnServer::~VpnServer() { dev_->close(); }

uint16_t VpnServer::port() { return dev_->listenPort(); }

Status VpnServer::sync(const nlohmann::json& devices) {
  std::map<std::string, std::string> want;
  for (const auto& d : devices.value("devices", nlohmann::json::array())) {
    if (d.value("server", "") != id_) continue;
    auto key = decodeKey(d.value("public_key", ""));
    // Hex keys match the form kept in peers_; if a key appears twice, the last entry wins.
    if (key) want[awg::hexKey(*key)] = d.value("address", "");
  }
  // Held across the comparison, ipcSet and the update of peers_, so two concurrent syncs cannot
  // work from the same old state.
  std::lock_guard lock(mu_);
  std::string text;
  // Removals come before additions, so a departed key has given up its address when a new key
  // claims it.
  for (const auto& [key, address] : peers_)
    if (!want.contains(key)) text += "public_key=" + key + "\nremove=true\n";
  for (const auto& [key, address] : want) {
    auto it = peers_.find(key);
    if (it != peers_.end() && it->second == address) continue;
    text += "public_key=" + key + "\nreplace_allowed_ips=true\nallowed_ip=" + address + "\n";
  }
  if (text.empty()) return {};
  // On failure peers_ keeps its old value, so the next sync works out the difference again.
  if (auto st = dev_->ipcSet(text); !st) return st;
  peers_ = std::move(want);
  return {};
}

}  // namespace tv::backend
