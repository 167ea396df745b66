#include "backend/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

extern char** environ;

namespace tv::backend::test {
namespace {

using Steady = std::chrono::steady_clock;

// Reads from `fd` until a line feed or the deadline.
std::string readLine(int fd, int waitMs) {
  std::string line;
  auto deadline = Steady::now() + std::chrono::milliseconds(waitMs);
  while (Steady::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return {};
}

// poll() on `fds` until one is ready or `deadline`; false at the deadline.
bool pollUntil(pollfd* fds, nfds_t n, Steady::time_point deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline != Steady::time_point::max()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    int r = poll(fds, n, timeout);
    if (r > 0) return true;
    if (r == 0 || errno != EINTR) return false;
  }
}

// Waits for the child's end (its pidfd turns readable) and reaps it: the
// exit status, 128 + signal number when killed, or -1 when it did not end
// within `waitMs`.
int waitFor(pid_t pid, int waitMs) {
  // By number: glibc 2.36 declares pidfd_open without C linkage.
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  bool ended = pollUntil(&p, 1, Steady::now() + std::chrono::milliseconds(waitMs));
  close(fd);
  int st = 0;
  if (!ended || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

pid_t spawn(const std::vector<std::string>& args, int outFd, int errFd) {
  std::vector<std::string> argv{TAVRIN_BACKEND_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  // Under ThreadSanitizer the server needs the suppressions for the
  // uninstrumented HTTP library; other builds ignore the variable.
  std::vector<std::string> env;
  std::string tsan = "TSAN_OPTIONS=suppressions=" TAVRIN_BACKEND_TSAN_SUPP;
  for (char** e = environ; *e; ++e) {
    std::string_view v = *e;
    if (v.starts_with("TSAN_OPTIONS="))
      tsan = std::string(v) + " suppressions=" TAVRIN_BACKEND_TSAN_SUPP;
    else
      env.emplace_back(v);
  }
  env.push_back(tsan);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, ptrs.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The test process's own folder, removed when the process ends. (A handler
// registered with atexit while the path was being made would run after the
// path's destruction and remove nothing.)
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-backend-test-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& tempDir() {
  static const TempFolder folder;
  return folder.path;
}

}  // namespace

// What the server wrote to its standard error, line by line as it comes.
struct ServerProcess::ErrorLog {
  std::mutex mu;
  std::condition_variable grew;
  std::string text;
  bool closed = false;
  // Raised once the server has been reaped: a process it started may still
  // hold the pipe open, so the reader stops at what is there.
  int stopFd = eventfd(0, EFD_CLOEXEC);

  ~ErrorLog() { close(stopFd); }

  void read(int in, int file) {
    pollfd fds[2] = {{in, POLLIN, 0}, {stopFd, POLLIN, 0}};
    char buf[4096];
    for (;;) {
      if (!pollUntil(fds, 2, Steady::time_point::max())) break;
      bool stopping = fds[1].revents != 0;
      if (stopping) fcntl(in, F_SETFL, O_NONBLOCK);
      ssize_t n = ::read(in, buf, sizeof buf);
      if (n <= 0) break;
      if (file >= 0) (void)!write(file, buf, static_cast<size_t>(n));
      std::lock_guard lock(mu);
      text.append(buf, static_cast<size_t>(n));
      grew.notify_all();
    }
    close(in);
    if (file >= 0) close(file);
    std::lock_guard lock(mu);
    closed = true;
    grew.notify_all();
  }

  int count(const std::string& part) const {
    int n = 0;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      if (std::string_view(text).substr(at, end - at).find(part) != std::string_view::npos) ++n;
    return n;
  }
};

std::string tempFile(const std::string& name, const std::string& content) {
  auto path = tempDir() / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

ServerProcess::ServerProcess(std::vector<std::string> args, std::string stderrFile) {
  bool hasListen = false;
  for (auto& a : args) hasListen = hasListen || a == "--listen";
  if (!hasListen) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return;
  }
  pid_ = spawn(args, out[1], err[1]);
  close(out[1]);
  close(err[1]);
  int file = stderrFile.empty() ? -1 : open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  log_ = std::make_shared<ErrorLog>();
  reader_ = std::thread([log = log_, in = err[0], file] { log->read(in, file); });
  if (pid_ > 0) url_ = readLine(out[0], 10'000);
  close(out[0]);
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    // Every server must end cleanly; a sanitizer report also shows up here,
    // as a non-zero exit status.
    int status = stop(SIGTERM);
    if (status < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);  // SIGKILL cannot be held off
    }
    EXPECT_EQ(status, 0) << "exit status of the server " << url_;
  }
  if (reader_.joinable()) {
    uint64_t one = 1;
    (void)!write(log_->stopFd, &one, sizeof one);
    reader_.join();
  }
}

int ServerProcess::awaitLines(const std::string& part, int n, int waitMs) {
  std::unique_lock lock(log_->mu);
  int got = 0;
  log_->grew.wait_for(lock, std::chrono::milliseconds(waitMs), [&] {
    got = log_->count(part);
    return got >= n || log_->closed;
  });
  return got;
}

int ServerProcess::port() const {
  auto colon = url_.rfind(':');
  return colon == std::string::npos ? -1 : std::atoi(url_.c_str() + colon + 1);
}

int ServerProcess::stop(int sig, int waitMs) {
  if (pid_ <= 0) return -1;
  kill(pid_, sig);
  int status = waitFor(pid_, waitMs);
  if (status >= 0) pid_ = -1;
  return status;
}

RunResult runServer(const std::vector<std::string>& args, int waitMs) {
  static int n = 0;
  std::string outPath = tempFile("run-out-" + std::to_string(++n), "");
  std::string errPath = tempFile("run-err-" + std::to_string(n), "");
  int out = open(outPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int err = open(errPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  RunResult result;
  pid_t pid = spawn(args, out, err);
  close(out);
  close(err);
  if (pid <= 0) return result;
  result.status = waitFor(pid, waitMs);
  if (result.status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

}  // namespace tv::backend::test
