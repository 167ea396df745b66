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
  // Waits until `cmd` succeeds, at most `seconds`.
  bool waitFor(const std::string& cmd, int seconds);
  // Waits until a spawned program ends by itself, at most `seconds`, and
  // reaps it; false when it is still running.
  bool waitExit(pid_t pid, int seconds);

 private:
  std::string error_;
  std::vector<pid_t> children_;
  std::vector<std::string> files_;
};

}  // namespace tv::awg::test
