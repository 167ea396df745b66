#include "sys/tun_linux.h"
#ifdef __linux__
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/format.h"

namespace tv::sys {

Result<TunDevice> openTunDevice(const std::string& name) {
  // The kernel keeps 15 bytes of a name; a longer one would silently attach
  // to the device named by its first 15.
  if (name.size() >= IFNAMSIZ || name.find('\0') != std::string::npos)
    return fail(strf("TUN device %q: a name holds at most %d characters and no NUL", name, IFNAMSIZ - 1));
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(strf("open /dev/net/tun: %s", std::strerror(errno)));
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    int e = errno;
    ::close(fd);
    return fail(strf("TUN device %q: %s", name, std::strerror(e)));
  }
  return TunDevice{fd, ifr.ifr_name};
}

}  // namespace tv::sys
#endif
