// Two network namespaces joined by a veth pair, for tests and benchmarks
// that run real tunnel peers as separate processes. Everything made here is
// removed again by the destructor, whatever happened in between.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tv::awg::test {

// Runs a shell command; its exit status.
int sh(const std::string& cmd);
// Runs a command and returns its standard output.
std::string shOut(const std::string& cmd);

struct KeyPair {
  std::string priv, pub;  // base64
  std::string privHex, pubHex;
};
KeyPair makeKeys();

class NetnsPair {
 public:
  // Empty `error()` when the namespaces were made.
  NetnsPair();
  ~NetnsPair();
  const std::string& error() const { return error_; }
  std::string a, b;           // namespace names
  std::string addrA = "192.168.213.1", addrB = "192.168.213.2";
  // Starts a program inside a namespace; it is killed by the destructor.
  pid_t spawn(const std::string& ns, const std::vector<std::string>& argv, const std::string& stdinText = "");
  // Starts a program as spawn does and keeps its standard output for waitLine.
  pid_t spawnWatched(const std::string& ns, const std::vector<std::string>& argv, const std::string& stdinText = "");
  // Waits for a line of a watched program's output that starts with
  // `prefix`: true when it comes within `seconds`, false when the program
  // ends or closes its output first, or the time runs out.
  bool waitLine(pid_t pid, const std::string& prefix, int seconds);
  // Waits until `cmd` succeeds, at most `seconds`.
  bool waitFor(const std::string& cmd, int seconds);
  // Waits until a spawned program ends by itself, at most `seconds`, and
  // reaps it; false when it is still running.
  bool waitExit(pid_t pid, int seconds);
  // What a failed test shows: both namespaces' links with their counters
  // and their UDP sockets with their queues.
  std::string describe() const;

 private:
  std::string error_;
  pid_t start(const std::string& ns, const std::vector<std::string>& argv, const std::string& stdinText, int outFd);
  std::vector<pid_t> children_;
  struct Watched {
    pid_t pid;
    int fd;
    std::string pending;  // output read but not yet a whole line
  };
  std::vector<Watched> watched_;
  std::vector<std::string> files_;
};

}  // namespace tv::awg::test
