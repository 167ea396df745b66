/*
 * Builds two network namespaces joined by a veth pair with the ip command, runs programs inside
 * them as child processes, and takes it all down again. The constructor stops at its first failure
 * and leaves a text for error(). start forks the children and records their pids, which waitExit
 * and the destructor work from. spawnWatched also keeps the read end of a child's output, and
 * waitLine consumes it line by line.
 */
#include "netns.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "awg/config.h"
#include "awg/crypto.h"
#include "sys/base64.h"

namespace tv::awg::test {

int sh(const std::string& cmd) {
  // system returns a wait status, not an exit code, so it has to be unpacked; a shell ended by a
  // signal gives -1.
  int r = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

std::string shOut(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

KeyPair makeKeys() {
  Key priv = generatePrivateKey(), pub = *publicKey(priv);
  KeyPair kp;
  // The 32 raw key bytes become 44 base64 characters, padding included.
  kp.priv = base64::encode(std::string_view(reinterpret_cast<const char*>(priv.data()), 32));
  kp.pub = base64::encode(std::string_view(reinterpret_cast<const char*>(pub.data()), 32));
  kp.privHex = hexKey(priv);
  kp.pubHex = hexKey(pub);
  return kp;
}

NetnsPair::NetnsPair() {
  // Unique on the machine while this process lives: its pid and a count.
  static std::atomic<int> made{0};
  // For pid 4242 the first pair gets the tag 4242x0, and so the namespaces tvawg4242x0a and
  // tvawg4242x0b.
  std::string tag = std::to_string(::getpid()) + "x" + std::to_string(made++);
  a = "tvawg" + tag + "a";
  b = "tvawg" + tag + "b";
  if (::geteuid() != 0) {
    error_ = "network namespaces need root";
    return;
  }
  if (sh("ip netns add " + a) != 0) {
    error_ = "cannot create a network namespace (ip netns add failed)";
    // The destructor skips empty names, so it will not delete a namespace that was not made here.
    a.clear();
    b.clear();
    return;
  }
  if (sh("ip netns add " + b) != 0) {
    error_ = "cannot create a second network namespace";
    // Only b is cleared: a exists by now and the destructor still has to remove it.
    b.clear();
    return;
  }
  // Linux allows 15 characters for an interface name; va4194304x0 takes 11.
  std::string va = "va" + tag, vb = "vb" + tag;
  if (sh("ip link add " + va + " netns " + a + " type veth peer name " + vb + " netns " + b) != 0 ||
      sh("ip -n " + a + " addr add " + addrA + "/24 dev " + va) != 0 ||
      sh("ip -n " + b + " addr add " + addrB + "/24 dev " + vb) != 0 ||
      sh("ip -n " + a + " link set " + va + " up") != 0 || sh("ip -n " + b + " link set " + vb + " up") != 0 ||
      sh("ip -n " + a + " link set lo up") != 0 || sh("ip -n " + b + " link set lo up") != 0) {
    error_ = "cannot set up the veth pair between the namespaces";
  }
}

// Waits up to `ms` for the child to end, on its pidfd rather than by polling.
static bool exitsWithin(pid_t pid, int ms) {
  // A pidfd turns readable once the process ends, even before it is reaped, so a child that is
  // already dead is reported at once.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return r > 0;
}

NetnsPair::~NetnsPair() {
  // All children get SIGTERM before the first wait, so they shut down side by side.
  for (pid_t p : children_) ::kill(p, SIGTERM);
  for (pid_t p : children_) {
    if (!exitsWithin(p, 1000)) ::kill(p, SIGKILL);
    int st;
    // The child is reaped after a SIGKILL too; a process still alive would keep its namespace in
    // being after the name is deleted.
    while (::waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
  }
  if (!a.empty()) sh("ip netns del " + a);
  if (!b.empty()) sh("ip netns del " + b);
  for (auto& f : files_) ::unlink(f.c_str());
  for (auto& w : watched_) ::close(w.fd);
}

pid_t NetnsPair::spawn(const std::string& ns, const std::vector<std::string>& argv, const std::string& stdinText) {
  return start(ns, argv, stdinText, -1);
}

pid_t NetnsPair::spawnWatched(const std::string& ns, const std::vector<std::string>& argv,
                              const std::string& stdinText) {
  int out[2];
  // The child's copy on descriptor 1, made by dup2, loses the close-on-exec flag, so it alone
  // survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  // The parent closes its own write end right after this; while it stayed open, waitLine would
  // never see the end of the output.
  pid_t pid = start(ns, argv, stdinText, out[1]);
  ::close(out[1]);
  if (pid <= 0) {
    ::close(out[0]);
    return pid;
  }
  watched_.push_back({pid, out[0], {}});
  return pid;
}

// `outFd` becomes the child's standard output; -1 sends it to /dev/null.
pid_t NetnsPair::start(const std::string& ns, const std::vector<std::string>& argv, const std::string& stdinText,
                       int outFd) {
  int pipefd[2] = {-1, -1};
  // With no text there is no pipe, and the child keeps the parent's standard input.
  if (!stdinText.empty() && ::pipe(pipefd) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (pipefd[0] >= 0) {
      ::dup2(pipefd[0], 0);
      ::close(pipefd[0]);
      ::close(pipefd[1]);
    }
    ::dup2(outFd >= 0 ? outFd : ::open("/dev/null", O_WRONLY), 1);
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& s : full) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    ::execvp("ip", args.data());
    ::_exit(127);
  }
  if (pipefd[0] >= 0) {
    ::close(pipefd[0]);
    // The child is already running and can drain the pipe during this write; the close that
    // follows gives it the end of its input.
    [[maybe_unused]] auto w = ::write(pipefd[1], stdinText.data(), stdinText.size());
    ::close(pipefd[1]);
  }
  if (pid > 0) children_.push_back(pid);
  return pid;
}

bool NetnsPair::waitLine(pid_t pid, const std::string& prefix, int seconds) {
  auto w = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& x) { return x.pid == pid; });
  if (w == watched_.end()) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // Lines left from an earlier read are searched before polling. Each line looked at is
    // consumed, the matching one too, so the next call goes on after it.
    for (size_t nl; (nl = w->pending.find('\n')) != std::string::npos;) {
      std::string line = w->pending.substr(0, nl);
      w->pending.erase(0, nl + 1);
      if (line.starts_with(prefix)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{w->fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(w->fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // the program closed its output or ended
    w->pending.append(buf, static_cast<size_t>(n));
  }
}

bool NetnsPair::waitExit(pid_t pid, int seconds) {
  if (!exitsWithin(pid, seconds * 1000)) return false;
  int st;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  // A reaped pid may be given to another process, so the destructor must no longer signal it.
  std::erase(children_, pid);
  return true;
}

std::string NetnsPair::describe() const {
  std::string text;
  for (const auto& ns : {a, b}) {
    if (ns.empty()) continue;
    text += "namespace " + ns + ":\n" + shOut("ip -n " + ns + " -s link show 2>&1") +
            shOut("ip netns exec " + ns + " ss -uanm 2>&1");
  }
  return text;
}

bool NetnsPair::waitFor(const std::string& cmd, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // The limit is checked between runs only: a slow command is not cut short, and with zero seconds
  // it does not run at all.
  while (std::chrono::steady_clock::now() < end) {
    if (sh(cmd) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace tv::awg::test
