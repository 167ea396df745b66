// Recovery without the user, with the real parts: the controller over the
// real tunnel in one network namespace (recovery-client), the backend
// stand-in with its VPN side in another. After the machine sleeps for hours
// and after the default route moves to another interface, the tunnel
// handshakes again by itself and the status comes back to "on". Needs root;
// skips elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "awg/netns.h"  // tests/awg
#include "tunnel/vpn_backend.h"  // tests/tunnel

namespace tv::tunnel {
namespace {

using awg::test::NetnsPair;
using awg::test::sh;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t kThreeHoursMs = 3 * 3600 * 1000;

// A program in a namespace with its standard input and output on pipes and
// its standard error in a file. Ended by the destructor in any case.
class Client {
 public:
  Client(const std::string& ns, std::vector<std::string> argv, const std::string& errPath) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return;
    }
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      if (err >= 0) ::dup2(err, 2);
      ::execvp("ip", args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (err >= 0) ::close(err);
    in_ = in[1];
    out_ = out[0];
  }

  ~Client() { finish(); }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void send(const std::string& text) {
    if (in_ >= 0) [[maybe_unused]] auto n = ::write(in_, text.data(), text.size());
  }

  // Reads lines until one starts with `prefix`, at most `limit`; the lines
  // read on the way are kept in seen.
  bool waitLine(const std::string& prefix, std::chrono::seconds limit) {
    auto end = Clock::now() + limit;
    for (;;) {
      for (size_t nl; (nl = buf_.find('\n')) != std::string::npos;) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        seen.push_back(line);
        if (line.rfind(prefix, 0) == 0) return true;
      }
      if (!readSome(end)) return false;
    }
  }

  // Closes the input, which shuts the controller down; waits for the end of
  // its output (at most 30 s) and then for the process. Its wait status.
  int finish() {
    if (pid_ <= 0) return status_;
    if (in_ >= 0) ::close(in_), in_ = -1;
    auto end = Clock::now() + 30s;
    while (readSome(end)) {
    }
    if (out_ >= 0 && Clock::now() >= end) ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
    pid_ = -1;
    if (out_ >= 0) ::close(out_), out_ = -1;
    return status_;
  }

  std::vector<std::string> seen;

  std::string transcript() const {
    std::string t;
    for (auto& l : seen) t += "  " + l + "\n";
    return t;
  }

 private:
  // Appends what arrives before `end`; false at the deadline or the end.
  bool readSome(Clock::time_point end) {
    if (out_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return false;
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ns_ = std::make_unique<NetnsPair>();
    if (!ns_->error().empty()) GTEST_SKIP() << "skipped: " << ns_->error();
    dir_ = std::filesystem::temp_directory_path() / ("tv-recovery-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string error;
    backend_ = test::startBackend(*ns_, dir_, error);
    ASSERT_GT(backend_, 0) << error;
    // The client's machine reaches the world through the veth (its
    // physical adapter).
    ASSERT_EQ(sh(inB("ip route add default via " + ns_->addrA + " metric 100")), 0);
  }

  void TearDown() override {
    if (HasFailure() && ns_) {
      // While everything still runs: where the packets went, and whether
      // the backend reads its socket.
      std::printf("%s", ns_->describe().c_str());
      std::system(("grep -E '^(State|Threads)' /proc/" + std::to_string(backend_) + "/status").c_str());
      // Where every thread of both programs stands, when a debugger is at hand.
      for (pid_t pid : {client_ ? client_->pid() : -1, backend_}) {
        if (pid > 0)
          std::system(("command -v gdb >/dev/null && gdb -p " + std::to_string(pid) +
                       " -batch -ex 'thread apply all bt' 2>/dev/null | grep -E '^(#|Thread)'")
                          .c_str());
      }
    }
    if (client_) {
      // A clean end: the tunnel stopped, and nothing the sanitizers object to.
      int st = client_->finish();
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "recovery-client ended with status " << st;
      if (HasFailure()) {
        std::printf("recovery-client said:\n%s", client_->transcript().c_str());
        std::system(("tail -n 60 " + (dir_ / "client.log").string()).c_str());
      }
    }
    client_.reset();
    if (backend_ > 0) ::kill(backend_, SIGCONT);
    ns_.reset();  // ends the backend and removes the namespaces
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string inB(const std::string& cmd) { return "ip -n " + ns_->b + " " + cmd.substr(3); }

  // The tag of the pair's names, for interfaces of our own.
  std::string tag() const { return ns_->a.substr(5, ns_->a.size() - 6); }

  // Starts the controller in namespace b once `veths` veth ends there are
  // up, and waits until it is connected.
  void connect(int veths) {
    ASSERT_TRUE(ns_->waitFor("test $(ip -n " + ns_->b + " -o link show type veth | grep -c 'state UP') -eq " +
                                 std::to_string(veths),
                             10));
    client_ = std::make_unique<Client>(
        ns_->b,
        std::vector<std::string>{"env", "TAVRIN_SIM_TUN=1", "TAVRIN_SIM_ROOT=" + (dir_ / "sim").string(),
                                 RECOVERY_CLIENT_PATH, test::backendURL(*ns_), test::kAccessCode, "DE",
                                 dir_.string()},
        (dir_ / "client.log").string());
    ASSERT_TRUE(client_->started());
    ASSERT_TRUE(client_->waitLine("status waiting", 30s)) << "connect: no connection:\n" << client_->transcript();
    ASSERT_TRUE(client_->waitLine("status on", 30s))
        << "connect: no handshake (" << drops() << "):\n" << client_->transcript();
  }

  // Once "on", the tunnel carries at once: one ping of three, no retries.
  bool pingsThroughTheTunnel() { return sh("ip netns exec " + ns_->b + " ping -c 3 -W 2 -q 10.8.0.1") == 0; }

  // The device's latest count of dropped handshake messages, from the
  // client's log: what a stalled handshake failed on.
  std::string drops() const {
    std::ifstream in(dir_ / "client.log");
    std::string last = "no handshake message dropped";
    for (std::string line; std::getline(in, line);)
      if (auto at = line.find("handshake messages dropped"); at != std::string::npos) last = line.substr(at);
    return last;
  }

  // The machine sleeps for hours while the server cannot answer, so no
  // handshake can hide the old one's age: the status falls back to
  // "waiting" with "no_handshake", then, with the server back, a new
  // handshake turns it "on" again. Nobody touches the controller.
  void sleepAndWake() {
    ASSERT_EQ(::kill(backend_, SIGSTOP), 0);
    client_->send("suspend " + std::to_string(kThreeHoursMs) + "\n");
    bool fellBack = client_->waitLine("status waiting no_handshake", 10s);
    ASSERT_EQ(::kill(backend_, SIGCONT), 0);
    ASSERT_TRUE(fellBack) << "sleep: the status did not leave \"on\":\n" << client_->transcript();
    ASSERT_TRUE(client_->waitLine("status on -", 30s))
        << "wake: no new handshake (" << drops() << "):\n" << client_->transcript();
  }

  std::unique_ptr<NetnsPair> ns_;
  std::filesystem::path dir_;
  pid_t backend_ = -1;
  std::unique_ptr<Client> client_;
};

TEST_F(Recovery, AfterASleepOfHoursTheTunnelHandshakesAgainByItself) {
  ASSERT_NO_FATAL_FAILURE(connect(1));
  ASSERT_TRUE(pingsThroughTheTunnel()) << "connected: no answer through the tunnel";
  ASSERT_NO_FATAL_FAILURE(sleepAndWake());
  ASSERT_TRUE(pingsThroughTheTunnel()) << "after the sleep: no answer through the tunnel (" << drops() << ")";
}

TEST_F(Recovery, WhenTheDefaultRouteMovesTheTunnelFollowsItByItself) {
  // A second way out: another veth pair, its default route worth less.
  std::string c = "vc" + tag(), d = "vd" + tag();
  ASSERT_EQ(sh("ip link add " + c + " netns " + ns_->a + " type veth peer name " + d + " netns " + ns_->b), 0);
  ASSERT_EQ(sh("ip -n " + ns_->a + " addr add 192.168.214.1/24 dev " + c), 0);
  ASSERT_EQ(sh("ip -n " + ns_->b + " addr add 192.168.214.2/24 dev " + d), 0);
  ASSERT_EQ(sh("ip -n " + ns_->a + " link set " + c + " up"), 0);
  ASSERT_EQ(sh("ip -n " + ns_->b + " link set " + d + " up"), 0);
  ASSERT_EQ(sh(inB("ip route add default via 192.168.214.1 metric 200")), 0);
  ASSERT_NO_FATAL_FAILURE(connect(2));
  ASSERT_TRUE(pingsThroughTheTunnel()) << "connected: no answer through the tunnel";

  // The first way out goes away with its default route; the device's
  // socket must now leave through the second, and the server roams to it.
  ASSERT_EQ(sh("ip -n " + ns_->b + " link set vb" + tag() + " down"), 0);
  ASSERT_TRUE(pingsThroughTheTunnel()) << "route move: no answer through the tunnel over the new way out ("
                                       << drops() << ")";
  // A new handshake over the new way: the first one's way is down.
  ASSERT_NO_FATAL_FAILURE(sleepAndWake());
  ASSERT_TRUE(pingsThroughTheTunnel()) << "after the sleep: no answer through the tunnel (" << drops() << ")";
  for (const auto& l : client_->seen) EXPECT_EQ(l.find("error"), std::string::npos) << l;
}

}  // namespace
}  // namespace tv::tunnel
