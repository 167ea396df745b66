// Starts the real tavrin-backend process for a test and stops it again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tv::backend::test {

class ServerProcess {
 public:
  // Starts the server with `args` (plus "--listen 127.0.0.1:0" unless a
  // --listen is given) and waits for the address on its first output line.
  // Its standard error goes to `stderrFile`, or is discarded when empty.
  explicit ServerProcess(std::vector<std::string> args, std::string stderrFile = "");
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return !url_.empty(); }
  // "http://127.0.0.1:<port>"
  const std::string& url() const { return url_; }
  int port() const;

  // Sends `sig` and waits (at most `waitMs`) for the end; returns the exit
  // status, 128 + signal number when killed, or -1 when it did not end.
  int stop(int sig, int waitMs = 10'000);

 private:
  pid_t pid_ = -1;
  std::string url_;
};

// Runs the server to its end with `args` (for options that never serve) and
// returns the exit status and everything it wrote.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};
RunResult runServer(const std::vector<std::string>& args, int waitMs = 10'000);

// A file in a fresh temporary folder, removed with the folder at exit.
std::string tempFile(const std::string& name, const std::string& content);

}  // namespace tv::backend::test
