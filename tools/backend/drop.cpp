/*
 * Cuts a TCP connection known only by its two ends. It looks the connection up in the kernel's
 * tables, takes its inode, then searches the process's own descriptors for the socket with that
 * inode and shuts it down. A step that finds nothing ends in false.
 */
#include "backend/drop.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tv::backend {
namespace {

// One end of a connection in the kernel's TCP tables: "0100007F:1F90", the
// address as 32-bit words in host order, then the port.
bool endIs(std::string_view text, int port, const std::string* address) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view hex = text.substr(0, colon);
  // Ports are hexadecimal, so 1F90 is 8080.
  if (std::strtol(std::string(text.substr(colon + 1)).c_str(), nullptr, 16) != port) return false;
  if (!address) return true;
  if (hex.size() != 8 && hex.size() != 32) return false;
  uint8_t bytes[16];
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    auto word = static_cast<uint32_t>(std::strtoul(std::string(hex.substr(w * 8, 8)).c_str(), nullptr, 16));
    // Copying the word as it lies in memory restores network order: 0100007F on a little-endian
    // machine becomes the bytes 7F 00 00 01, hence 127.0.0.1. An IPv6 address is four such words.
    std::memcpy(bytes + w * 4, &word, 4);
  }
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(hex.size() == 8 ? AF_INET : AF_INET6, bytes, buf, sizeof buf);
  return *address == buf;
}

// The inode of the request's TCP connection.
std::string connectionInode(int localPort, const std::string& remoteAddr, int remotePort) {
  // A socket opened for IPv6 is listed in the second table even when its peer uses IPv4.
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (endIs(local, localPort, nullptr) && endIs(remote, remotePort, &remoteAddr)) return inode;
    }
  }
  return {};
}

}  // namespace

bool dropConnection(int localPort, const std::string& remoteAddr, int remotePort) {
  std::string inode = connectionInode(localPort, remoteAddr, remotePort);
  if (inode.empty()) return false;
  const std::string want = "socket:[" + inode + "]";
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    char target[64] = {};
    ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
    // readlinkat adds no terminating zero, so the length comes from `n`; "." and ".." are not
    // links and are skipped here.
    if (n <= 0 || want != std::string_view(target, static_cast<size_t>(n))) continue;
    found = shutdown(std::atoi(e->d_name), SHUT_RDWR) == 0;
    break;
  }
  closedir(dir);
  return found;
}

}  // namespace tv::backend
