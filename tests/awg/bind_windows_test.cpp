// The Winsock bind through the seam: a "ws2_32.dll" of the test's own in
// the seam's table passes every call on to the real Winsock, records the
// calls that matter and fails the ones the test plants, with the codes
// Winsock documents. Windows build only (runs under Wine).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "awg/bind.h"
#include "sys/seam.h"

namespace tv::awg {
namespace {

// What the stand-in libraries saw, and what they are to fail next.
struct Script {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;            // "recvfrom-in", "recvfrom-out", "shutdown", "closesocket", "cancel"
  std::deque<int> recvErrors;                // the next recvfrom calls fail with these, in order
  std::deque<int> bind4Errors, bind6Errors;  // the next IPv4 / IPv6 binds fail with these, in order
  int bind4Calls = 0, bind6Calls = 0;
  // Per socket, in call order: "exclusive" for SO_EXCLUSIVEADDRUSE on, then
  // "bind".
  std::map<SOCKET, std::vector<std::string>> perSocket;
  DWORD cancelError = 0;                     // the next CancelIoEx calls fail with this…
  int cancelRefusals = 0;                    // …this many times
  int receiving = 0;

  void record(const std::string& call) {
    std::lock_guard lock(mu);
    calls.push_back(call);
    cv.notify_all();
  }
  void record(SOCKET s, const std::string& call) {
    std::lock_guard lock(mu);
    perSocket[s].push_back(call);
  }
  // The position of the first `call` in the record, or -1.
  int at(const std::string& call) {
    std::lock_guard lock(mu);
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == call) return int(i);
    return -1;
  }
  void awaitReceiving() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return receiving > 0; });
  }
};

Script* script = nullptr;

int WSAAPI recvfromStandIn(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromLen) {
  {
    std::lock_guard lock(script->mu);
    if (!script->recvErrors.empty()) {
      int err = script->recvErrors.front();
      script->recvErrors.pop_front();
      WSASetLastError(err);
      return SOCKET_ERROR;
    }
    script->calls.push_back("recvfrom-in");
    ++script->receiving;
    script->cv.notify_all();
  }
  int n = ::recvfrom(s, buf, len, flags, from, fromLen);
  int err = WSAGetLastError();
  {
    std::lock_guard lock(script->mu);
    script->calls.push_back("recvfrom-out");
    --script->receiving;
  }
  WSASetLastError(err);
  return n;
}

int WSAAPI setsockoptStandIn(SOCKET s, int level, int name, const char* value, int len) {
  if (level == SOL_SOCKET && name == SO_EXCLUSIVEADDRUSE && len == sizeof(int) &&
      *reinterpret_cast<const int*>(value) != 0)
    script->record(s, "exclusive");
  return ::setsockopt(s, level, name, value, len);
}

int WSAAPI bindStandIn(SOCKET s, const sockaddr* name, int len) {
  script->record(s, "bind");
  {
    std::lock_guard lock(script->mu);
    bool v6 = name->sa_family == AF_INET6;
    ++(v6 ? script->bind6Calls : script->bind4Calls);
    auto& errors = v6 ? script->bind6Errors : script->bind4Errors;
    if (!errors.empty()) {
      int err = errors.front();
      errors.pop_front();
      WSASetLastError(err);
      return SOCKET_ERROR;
    }
  }
  return ::bind(s, name, len);
}

int WSAAPI shutdownStandIn(SOCKET s, int how) {
  script->record("shutdown");
  return ::shutdown(s, how);
}

int WSAAPI closesocketStandIn(SOCKET s) {
  script->record("closesocket");
  return ::closesocket(s);
}

// Refused cancels do nothing, as when nothing was pending.
BOOL WINAPI cancelIoExStandIn(HANDLE h, LPOVERLAPPED overlapped) {
  {
    std::lock_guard lock(script->mu);
    script->calls.push_back("cancel");
    if (script->cancelRefusals > 0) {
      --script->cancelRefusals;
      SetLastError(script->cancelError);
      return FALSE;
    }
  }
  return ::CancelIoEx(h, overlapped);
}

template <class F>
sys::ProcAddr addr(F f) {
  return reinterpret_cast<sys::ProcAddr>(f);
}

class WinsockBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    script = &script_;
    sys::installLibrary("ws2_32.dll", {
                                          {"WSAStartup", addr(&::WSAStartup)},
                                          {"WSAGetLastError", addr(&::WSAGetLastError)},
                                          {"socket", addr(&::socket)},
                                          {"bind", addr(&bindStandIn)},
                                          {"getsockname", addr(&::getsockname)},
                                          {"setsockopt", addr(&setsockoptStandIn)},
                                          {"recvfrom", addr(&recvfromStandIn)},
                                          {"sendto", addr(&::sendto)},
                                          {"shutdown", addr(&shutdownStandIn)},
                                          {"closesocket", addr(&closesocketStandIn)},
                                      });
    // The bind takes nothing else of kernel32.dll through the seam.
    sys::installLibrary("kernel32.dll", {{"CancelIoEx", addr(&cancelIoExStandIn)}});
  }
  void TearDown() override {
    bind_.reset();
    sys::uninstallLibrary("kernel32.dll");
    sys::uninstallLibrary("ws2_32.dll");
    script = nullptr;
  }

  Result<size_t> receiveOne(int lane = 0) {
    BindMessage in{buf_, sizeof buf_, {}};
    return bind_->receive(lane, std::span(&in, 1));
  }

  Script script_;
  std::unique_ptr<Bind> bind_ = createDefaultBind();
  uint8_t buf_[64];
};

// Reports about an earlier datagram leave nothing to receive; the errors
// of a changing network fail the receive but not as a closed bind, which
// only close() gives.
TEST_F(WinsockBindTest, ReceiveTellsErrorsOfTheMomentFromClosed) {
  ASSERT_TRUE(bind_->open(0));
  struct Case {
    int code;
    bool skipped;  // a receive of nothing rather than a failure
  } cases[] = {
      {WSAECONNRESET, true},   {WSAEMSGSIZE, true},      {WSAENETRESET, true},
      {WSAENETDOWN, false},    {WSAENETUNREACH, false},  {WSAEHOSTUNREACH, false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(script_.mu);
      script_.recvErrors.push_back(c.code);
    }
    auto n = receiveOne();
    if (c.skipped) {
      ASSERT_TRUE(n) << c.code << ": " << n.error().text();
      EXPECT_EQ(*n, 0u) << c.code;
    } else {
      ASSERT_FALSE(n) << c.code;
      EXPECT_FALSE(isBindClosed(n.error())) << c.code << ": " << n.error().text();
      EXPECT_TRUE(n.error().is(uint32_t(c.code))) << n.error().text();
    }
  }
  ASSERT_TRUE(bind_->close());
  auto n = receiveOne();
  ASSERT_FALSE(n);
  EXPECT_TRUE(isBindClosed(n.error())) << n.error().text();
}

// A receiver blocked in recvfrom when the bind closes: the sockets are shut
// down first, and closed only after the receiver has left the call, so that
// it never holds a socket value Windows may already have given to another
// socket.
TEST_F(WinsockBindTest, CloseShutsDownAndClosesOnlyAfterTheReceiverLeft) {
  ASSERT_TRUE(bind_->open(0));
  std::thread receiver([&] {
    auto n = receiveOne();
    ASSERT_FALSE(n);
    EXPECT_TRUE(isBindClosed(n.error())) << n.error().text();
  });
  script_.awaitReceiving();
  ASSERT_TRUE(bind_->close());
  receiver.join();
  int shut = script_.at("shutdown"), out = script_.at("recvfrom-out"), closed = script_.at("closesocket");
  ASSERT_GE(shut, 0);
  ASSERT_GE(out, 0);
  ASSERT_GE(closed, 0);
  EXPECT_LT(shut, out);
  EXPECT_LT(out, closed) << "a socket was closed while a receive still held it";
}

// Windows answers a cancel with ERROR_NOT_FOUND where nothing is pending
// (and a socket already gone with ERROR_INVALID_HANDLE): close takes either
// as normal, ends and closes both sockets. A receiver that entered its call
// only after the first round of cancels is reached by a later one.
TEST_F(WinsockBindTest, CloseEndsWhateverTheCancelAnswers) {
  struct Case {
    DWORD error;
    int refusals;
    bool receiving;
  } cases[] = {
      {ERROR_NOT_FOUND, 1000, false},
      {ERROR_INVALID_HANDLE, 1000, false},
      {ERROR_NOT_FOUND, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error << (c.receiving ? " with a receiver" : ""));
    {
      std::lock_guard lock(script_.mu);
      script_.calls.clear();
      script_.cancelError = c.error;
      script_.cancelRefusals = c.refusals;
    }
    ASSERT_TRUE(bind_->open(0));
    std::thread receiver;
    if (c.receiving) {
      receiver = std::thread([&] {
        auto n = receiveOne();
        ASSERT_FALSE(n);
        EXPECT_TRUE(isBindClosed(n.error())) << n.error().text();
      });
      script_.awaitReceiving();
    }
    int lanes = bind_->lanes();
    auto closed = bind_->close();
    if (receiver.joinable()) receiver.join();
    EXPECT_TRUE(closed) << closed.error().text();
    std::lock_guard lock(script_.mu);
    EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "closesocket"), lanes);
    EXPECT_GE(std::count(script_.calls.begin(), script_.calls.end(), "cancel"), lanes);
  }
}

// With a port of its choosing, the bind looks for another port only when
// the chosen one is in use or refused; any other IPv6 failure leaves IPv4
// alone.
TEST_F(WinsockBindTest, AnIPv6FailureOtherThanAPortInUseLeavesIPv4Alone) {
  {
    std::lock_guard lock(script_.mu);
    script_.bind6Errors = {WSAEADDRINUSE, WSAEADDRNOTAVAIL};
  }
  auto port = bind_->open(0);
  ASSERT_TRUE(port) << port.error().text();
  EXPECT_EQ(bind_->lanes(), 1);
  EXPECT_EQ(script_.bind6Calls, 2);  // one retry for the port in use, none after
  ASSERT_TRUE(bind_->close());
  {
    std::lock_guard lock(script_.mu);
    script_.bind6Errors = {WSAEADDRINUSE};
  }
  ASSERT_TRUE(bind_->open(0));
  EXPECT_EQ(bind_->lanes(), 2);
}

// Windows refuses a port inside the ranges Hyper-V, WSL or Docker exclude
// (WSAEACCES) as it refuses one in use (WSAEADDRINUSE); the ranges differ
// per family, so the port IPv4 was given can be refused on IPv6. With a
// port of its choosing the bind takes another for either answer, on either
// family, and keeps both lanes. A port asked for is not exchanged.
TEST_F(WinsockBindTest, APortRefusedOrInUseIsExchangedForAnother) {
  struct Case {
    const char* name;
    std::deque<int> v4, v6;
    int bind4Calls, bind6Calls;
  } cases[] = {
      {"refused on IPv6", {}, {WSAEACCES}, 2, 2},
      {"in use on IPv6", {}, {WSAEADDRINUSE}, 2, 2},
      {"refused on IPv4", {WSAEACCES}, {}, 2, 1},
      {"in use on IPv4", {WSAEADDRINUSE}, {}, 2, 1},
      {"refused on both in turn", {WSAEACCES}, {WSAEACCES, WSAEADDRINUSE}, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(script_.mu);
      script_.bind4Errors = c.v4;
      script_.bind6Errors = c.v6;
      script_.bind4Calls = script_.bind6Calls = 0;
    }
    auto port = bind_->open(0);
    ASSERT_TRUE(port) << port.error().text();
    EXPECT_NE(*port, 0);
    EXPECT_EQ(bind_->lanes(), 2);
    EXPECT_EQ(script_.bind4Calls, c.bind4Calls);
    EXPECT_EQ(script_.bind6Calls, c.bind6Calls);
    ASSERT_TRUE(bind_->close());
  }
  {
    std::lock_guard lock(script_.mu);
    script_.bind4Errors = {WSAEACCES};
    script_.bind4Calls = 0;
  }
  auto asked = bind_->open(51820);
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().is(WSAEACCES)) << asked.error().text();
  EXPECT_EQ(script_.bind4Calls, 1);
}

// Another program binding the tunnel's port more specifically, as Windows
// lets a socket with SO_REUSEADDR do, would take the server's datagrams:
// each socket claims its port for itself before it is bound.
TEST_F(WinsockBindTest, NoOtherSocketCanBindTheTunnelsPort) {
  auto port = bind_->open(0);
  ASSERT_TRUE(port) << port.error().text();
  {
    std::lock_guard lock(script_.mu);
    ASSERT_EQ(script_.perSocket.size(), size_t(bind_->lanes()));
    for (const auto& [sock, calls] : script_.perSocket)
      EXPECT_EQ(calls, (std::vector<std::string>{"exclusive", "bind"})) << "socket " << sock;
  }
  struct Case {
    int family;
    const char* address;
  } cases[] = {{AF_INET, "127.0.0.1"}, {AF_INET, "0.0.0.0"}, {AF_INET6, "::1"}};
  for (const auto& c : cases) {
    if (c.family == AF_INET6 && bind_->lanes() < 2) continue;
    SCOPED_TRACE(c.address);
    SOCKET other = ::socket(c.family, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(other, INVALID_SOCKET);
    BOOL one = TRUE;
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one), 0);
    sockaddr_storage ss{};
    int len;
    if (c.family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(*port);
      ::inet_pton(AF_INET, c.address, &a->sin_addr);
      len = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(*port);
      ::inet_pton(AF_INET6, c.address, &a->sin6_addr);
      len = sizeof(sockaddr_in6);
    }
    int rc = ::bind(other, reinterpret_cast<sockaddr*>(&ss), len);
    int err = WSAGetLastError();
    ::closesocket(other);
    EXPECT_EQ(rc, SOCKET_ERROR) << "another socket took the tunnel's port";
    if (rc == SOCKET_ERROR) EXPECT_TRUE(err == WSAEADDRINUSE || err == WSAEACCES) << err;
  }
}

}  // namespace
}  // namespace tv::awg
