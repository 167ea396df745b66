#include "backend/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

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

int waitFor(pid_t pid, int waitMs) {
  auto deadline = Steady::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (r < 0 || Steady::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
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

const std::filesystem::path& tempDir() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-backend-test-XXXXXX").string();
    std::filesystem::path made = mkdtemp(tmpl.data());
    std::atexit([] { std::error_code ec; std::filesystem::remove_all(tempDir(), ec); });
    return made;
  }();
  return dir;
}

}  // namespace

std::string tempFile(const std::string& name, const std::string& content) {
  auto path = tempDir() / name;
  std::ofstream(path, std::ios::binary) << content;
  return path.string();
}

ServerProcess::ServerProcess(std::vector<std::string> args, std::string stderrFile) {
  bool hasListen = false;
  for (auto& a : args) hasListen = hasListen || a == "--listen";
  if (!hasListen) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  int err = open(stderrFile.empty() ? "/dev/null" : stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_ = spawn(args, out[1], err);
  close(out[1]);
  if (err >= 0) close(err);
  if (pid_ > 0) url_ = readLine(out[0], 10'000);
  close(out[0]);
}

ServerProcess::~ServerProcess() {
  if (pid_ <= 0) return;
  // Every server must end cleanly; a sanitizer report also shows up here,
  // as a non-zero exit status.
  int status = stop(SIGTERM);
  if (status < 0) {
    kill(pid_, SIGKILL);
    waitFor(pid_, 10'000);
  }
  EXPECT_EQ(status, 0) << "exit status of the server " << url_;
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
    waitFor(pid, waitMs);
  }
  result.out = slurp(outPath);
  result.err = slurp(errPath);
  return result;
}

}  // namespace tv::backend::test
