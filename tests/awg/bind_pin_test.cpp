// The interface pin and the blackhole of the Linux bind across refused pins
// and reopened sockets, read back from the kernel's own sockets.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "awg/bind.h"
#include "awg/config.h"
#include "awg/crypto.h"
#include "awg/device.h"
#include "awg/endpoint.h"
#include "memory_adapter.h"

#ifndef SO_BINDTOIFINDEX
#define SO_BINDTOIFINDEX 62
#endif

namespace tv::awg {
namespace {

constexpr uint32_t kLoopbackIndex = 1;  // "lo" in every network namespace

// The interface the process's UDP socket of `family` on `port` is bound to
// (0: none); nothing when there is no such socket.
std::optional<int> boundInterface(int family, uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || ss.ss_family != family) continue;
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_DGRAM) continue;
    uint16_t at = family == AF_INET ? reinterpret_cast<sockaddr_in&>(ss).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(ss).sin6_port;
    if (ntohs(at) != port) continue;
    int index = -1;
    socklen_t indexLen = sizeof index;
    if (::getsockopt(fd, SOL_SOCKET, SO_BINDTOIFINDEX, &index, &indexLen) != 0) return std::nullopt;
    return index;
  }
  return std::nullopt;
}

TEST(BindPin, APortChangeReopensTheSocketsAlreadyPinned) {
  auto dev = std::make_unique<Device>(std::make_unique<MemoryAdapter>(), createDefaultBind(), Logger{});
  ASSERT_TRUE(dev->ipcSet("private_key=" + hexKey(generatePrivateKey()) + "\n"));
  ASSERT_TRUE(dev->up());
  auto* binding = dev->bind().interfaceBinding();
  ASSERT_NE(binding, nullptr);
  ASSERT_TRUE(binding->bindSocketToInterface4(kLoopbackIndex, false));
  ASSERT_TRUE(binding->bindSocketToInterface6(kLoopbackIndex, false));
  uint16_t before = dev->listenPort();
  ASSERT_EQ(boundInterface(AF_INET, before), int(kLoopbackIndex));
  const bool v6 = boundInterface(AF_INET6, before).has_value();

  ASSERT_TRUE(dev->ipcSet("listen_port=0\n"));  // any other free port
  uint16_t after = dev->listenPort();
  ASSERT_NE(after, before);
  EXPECT_EQ(boundInterface(AF_INET, before), std::nullopt);  // the old sockets are gone
  EXPECT_EQ(boundInterface(AF_INET, after), int(kLoopbackIndex));
  if (v6) {
    EXPECT_EQ(boundInterface(AF_INET6, after), int(kLoopbackIndex));
  }
  dev->close();
}

// Sends one datagram carrying `tag` from `tx` to `rx` on the loopback.
void sendTag(Bind& tx, uint16_t rxPort, uint8_t tag) {
  uint8_t data[1] = {tag};
  BindMessage m{data, sizeof data, *parseEndpoint("127.0.0.1:" + std::to_string(rxPort))};
  ASSERT_TRUE(tx.send(std::span(&m, 1)));
}

// The tag of the first datagram `rx` receives.
uint8_t firstTag(Bind& rx) {
  uint8_t buf[64];
  BindMessage in{buf, sizeof buf, {}};
  auto n = rx.receive(0, std::span(&in, 1));
  EXPECT_TRUE(n && *n == 1);
  return buf[0];
}

// A datagram sent while the family should drop is followed by one sent
// after the blackhole is lifted: the first to arrive tells whether the
// earlier one got through.
struct DropCase {
  const char* name;
  void (*between)(Bind& tx);  // after blackholing, before the datagram that must be dropped
};

TEST(BindPin, TheBlackholeHoldsThroughARefusedPinAndAReopen) {
  const DropCase cases[] = {
      {"a pin the system refuses",
       [](Bind& tx) { EXPECT_FALSE(tx.interfaceBinding()->bindSocketToInterface4(0xFFFFFFFF, false)); }},
      {"close and open again",
       [](Bind& tx) {
         ASSERT_TRUE(tx.close());
         ASSERT_TRUE(tx.open(0));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rx = createDefaultBind(), tx = createDefaultBind();
    auto port = rx->open(0);
    ASSERT_TRUE(port);
    ASSERT_TRUE(tx->open(0));
    ASSERT_TRUE(tx->interfaceBinding()->bindSocketToInterface4(0, true));
    c.between(*tx);
    sendTag(*tx, *port, 1);
    ASSERT_TRUE(tx->interfaceBinding()->bindSocketToInterface4(0, false));
    sendTag(*tx, *port, 2);
    EXPECT_EQ(firstTag(*rx), 2);
  }
}

}  // namespace
}  // namespace tv::awg
