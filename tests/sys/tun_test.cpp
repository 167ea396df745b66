#include "sys/tun_linux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace tv::sys {
namespace {

// A name of exactly `size` characters that no other test process uses.
std::string uniqueName(size_t size) {
  std::string name = "tvt" + std::to_string(getpid());
  return name + std::string(size - name.size(), 'x');
}

TEST(TunDevice, NamesTheKernelWouldCutAreRefused) {
  for (const std::string& name : {uniqueName(16), uniqueName(40), std::string("tvt\0x", 5)}) {
    auto tun = openTunDevice(name);
    if (tun) close(tun->fd);  // a device made despite the length goes again
    ASSERT_FALSE(tun) << name;
    EXPECT_NE(tun.error().text().find("at most 15 characters"), std::string::npos) << tun.error().text();
  }
}

TEST(TunDevice, FifteenCharactersAreKeptWhole) {
  if (access("/dev/net/tun", R_OK | W_OK) != 0 || geteuid() != 0) GTEST_SKIP() << "needs root and /dev/net/tun";
  const std::string name = uniqueName(15);
  auto tun = openTunDevice(name);
  ASSERT_TRUE(tun) << tun.error().text();
  EXPECT_EQ(tun->name, name);
  close(tun->fd);  // the device goes with its last descriptor
}

}  // namespace
}  // namespace tv::sys
