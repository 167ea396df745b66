// Starts the real tavrin-backend process for a test and stops it again.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tv::backend::test {

class ServerProcess {
 public:
  // Starts the server with `args` (plus "--listen 127.0.0.1:0" unless a
  // --listen is given) and waits for the address on its first output line.
  // Its standard error goes to `stderrFile` (when given) and is watched
  // for awaitLines.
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

  // The number of lines of its standard error holding `part` (the log has
  // one per answered request), once there are `n`; fewer when `waitMs` has
  // passed or the server's standard error has closed.
  int awaitLines(const std::string& part, int n, int waitMs = 30'000);

 private:
  struct ErrorLog;  // shared with the thread that reads the standard error
  pid_t pid_ = -1;
  std::string url_;
  std::shared_ptr<ErrorLog> log_;
  std::thread reader_;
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
