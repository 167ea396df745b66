#include "sim/net/tun_backing.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "sim/net/netstack.h"
#include "sys/format.h"
#include "sys/log.h"
#include "sys/tun_linux.h"

extern char** environ;

namespace tv::sim::tun {
namespace {

using winipcfg::AF_INET6_;
using winipcfg::AF_INET_;

// Runs `ip` with the arguments, no shell in between; true on success.
bool ip(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "ip", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// The link's flags and MTU by ioctl: spawning `ip` for them costs more than
// the rest of a tunnel start. `change` edits the request between the
// optional read (`get`) and the write (`set`).
Status linkIoctl(const std::string& name, unsigned long get, unsigned long set, const std::function<void(ifreq&)>& change) {
  int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return fail(strf("socket: %s", std::strerror(errno)));
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
  int rc = get ? ::ioctl(sock, get, &ifr) : 0;
  if (rc == 0) {
    change(ifr);
    rc = ::ioctl(sock, set, &ifr);
  }
  int e = errno;
  ::close(sock);
  if (rc < 0) return fail(strf("TUN device %q: %s", name, std::strerror(e)));
  return {};
}

Status setLinkUp(const std::string& name) {
  return linkIoctl(name, SIOCGIFFLAGS, SIOCSIFFLAGS,
                   [](ifreq& r) { r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP); });
}

void setLinkMtu(const std::string& name, uint32_t mtu) {
  (void)linkIoctl(name, 0, SIOCSIFMTU, [mtu](ifreq& r) { r.ifr_mtu = static_cast<int>(mtu); });
}

// The configuration of the adapter as the kernel should see it.
struct Mirror {
  std::set<std::string> addresses;  // "a.b.c.d/len" or IPv6
  std::set<std::string> routes;     // "dest/len metric"
  uint32_t mtu = 0;
  std::vector<std::string> dns;
  bool operator==(const Mirror&) const = default;
};

Mirror wanted(uint64_t luid) {
  Mirror m;
  for (const auto& a : net::addresses(0))
    if (a.InterfaceLUID == luid) m.addresses.insert(net::textOf(a.Address) + "/" + std::to_string(a.OnLinkPrefixLength));
  for (const auto& r : net::routes(0)) {
    if (r.InterfaceLUID != luid) continue;
    std::string dest = net::textOf(r.DestinationPrefix.Prefix);
    std::string metric = " " + std::to_string(r.Metric);
    if (r.DestinationPrefix.PrefixLength == 0) {
      // The tunnel's default route goes in as the two halves of the address
      // space: they win over the namespace's own default route, which stays
      // for the device's socket pinned to the physical interface.
      bool v4 = r.DestinationPrefix.Prefix.Family == AF_INET_;
      m.routes.insert((v4 ? "0.0.0.0/1" : "::/1") + metric);
      m.routes.insert((v4 ? "128.0.0.0/1" : "8000::/1") + metric);
    } else {
      m.routes.insert(dest + "/" + std::to_string(r.DestinationPrefix.PrefixLength) + metric);
    }
  }
  winipcfg::MibIPInterfaceRow row{};
  row.Family = AF_INET_;
  row.InterfaceLUID = luid;
  if (net::getIpInterface(row) == 0) m.mtu = row.NLMTU;
  for (uint16_t f : {AF_INET_, AF_INET6_})
    for (auto& s : net::dns(luid, f).servers) m.dns.push_back(s);
  return m;
}

// The kernel names of the TUN devices of the backings alive.
std::mutex namesMu;
std::set<std::string> names;

void claimName(const std::string& name, bool on) {
  std::lock_guard lock(namesMu);
  if (on) names.insert(name);
  else names.erase(name);
}

}  // namespace

bool backs(const std::string& kernelName) {
  std::lock_guard lock(namesMu);
  return names.contains(kernelName);
}

struct Backing::State {
  std::string name;
  uint64_t luid = 0;
  int fd = -1, wake = -1;
  std::function<void(std::span<const uint8_t>)> toSession;
  std::thread reader, mirror;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  Mirror applied;

  void readLoop() {
    std::vector<uint8_t> buf(65536);
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents) return;
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) toSession(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
    }
  }

  void mirrorLoop() {
    std::unique_lock lock(mu);
    while (!stop) {
      lock.unlock();
      apply(wanted(luid));
      lock.lock();
      // Often enough that a connection's addresses and routes follow at once.
      cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop; });
    }
  }

  void apply(const Mirror& m) {
    if (m == applied) return;
    if (m.mtu && m.mtu != applied.mtu) setLinkMtu(name, m.mtu);
    for (auto& a : applied.addresses)
      if (!m.addresses.contains(a)) ip({"address", "del", a, "dev", name});
    for (auto& a : m.addresses)
      if (!applied.addresses.contains(a)) ip({"address", "add", a, "dev", name});
    for (auto& r : applied.routes)
      if (!m.routes.contains(r)) ip({"route", "del", r.substr(0, r.find(' ')), "dev", name});
    for (auto& r : m.routes)
      if (!applied.routes.contains(r))
        ip({"route", "replace", r.substr(0, r.find(' ')), "dev", name, "metric", r.substr(r.find(' ') + 1)});
    if (m.dns != applied.dns) writeResolvConf(m.dns);
    applied = m;
  }

  // The namespace's resolver list, where the setting names one. What it
  // held before the adapter's servers came is given back when they go.
  std::optional<std::string> resolvBefore;

  void writeResolvConf(const std::vector<std::string>& servers) {
    const char* path = std::getenv("TAVRIN_SIM_RESOLV_CONF");
    if (!path || !*path) return;
    if (servers.empty()) return restoreResolvConf();
    if (!resolvBefore) {
      std::ifstream in(path);
      resolvBefore = std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string text = "# written by the simulated Windows for the Tavrin adapter\n";
    for (auto& s : servers) text += "nameserver " + s + "\n";
    replaceFile(path, text);
  }

  void restoreResolvConf() {
    const char* path = std::getenv("TAVRIN_SIM_RESOLV_CONF");
    if (!resolvBefore || !path || !*path) return;
    replaceFile(path, *resolvBefore);
    resolvBefore.reset();
  }

  static void replaceFile(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    std::ofstream(tmp, std::ios::trunc) << text;
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
  }
};

bool requested() {
  const char* v = std::getenv("TAVRIN_SIM_TUN");
  return v && std::string_view(v) == "1";
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A namespace made with `ip netns add` is bind-mounted under /run/netns.
bool isNamedNamespace(const struct stat& mine) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
    struct stat st{};
    if (::stat(e.path().c_str(), &st) == 0 && sameFile(st, mine)) return true;
  }
  return false;
}

}  // namespace

Status allowedHere() {
  struct stat mine{}, init{};
  if (::stat("/proc/self/ns/net", &mine) != 0) return fail("cannot tell which network namespace this is");
  // Where process 1's namespace cannot be read (a container), only a
  // namespace of its own made with `ip netns` counts as safe.
  bool separate = ::stat("/proc/1/ns/net", &init) == 0 ? !sameFile(mine, init) : isNamedNamespace(mine);
  if (!separate)
    return fail("refusing a real TUN device in the machine's initial network namespace; "
                "run the program in a network namespace of its own (scripts/run.sh --netns)");
  return {};
}

Result<std::unique_ptr<Backing>> Backing::open(const std::string& name, uint64_t luid,
                                               std::function<void(std::span<const uint8_t>)> toSession) {
  if (auto st = allowedHere(); !st) return fail(st.error());
  // Claimed before the kernel shows it: the stack following the namespace
  // must not take the adapter's own device for a new interface.
  claimName(name, true);
  auto tun = sys::openTunDevice(name);
  if (!tun || tun->name != name) claimName(name, false);
  if (!tun) return fail(tun.error());
  if (tun->name != name) claimName(tun->name, true);
  auto s = std::make_shared<State>();
  s->name = tun->name;
  s->luid = luid;
  s->fd = tun->fd;
  s->wake = ::eventfd(0, EFD_CLOEXEC);
  s->toSession = std::move(toSession);
  if (auto st = setLinkUp(s->name); !st) {
    ::close(s->fd);
    ::close(s->wake);
    return fail(st.error());
  }
  s->reader = std::thread([s] { s->readLoop(); });
  s->mirror = std::thread([s] { s->mirrorLoop(); });
  log::printf("sim: adapter %s is backed by a real TUN device", s->name);
  return std::unique_ptr<Backing>(new Backing(s));
}

Backing::~Backing() {
  {
    std::lock_guard lock(s_->mu);
    s_->stop = true;
  }
  s_->cv.notify_all();
  uint64_t one = 1;
  [[maybe_unused]] auto w = ::write(s_->wake, &one, sizeof one);
  s_->reader.join();
  s_->mirror.join();
  s_->restoreResolvConf();
  ::close(s_->fd);  // the device goes, and the kernel drops its addresses and routes
  ::close(s_->wake);
  claimName(s_->name, false);
}

void Backing::write(std::span<const uint8_t> packet) {
  [[maybe_unused]] auto n = ::write(s_->fd, packet.data(), packet.size());
}

}  // namespace tv::sim::tun
