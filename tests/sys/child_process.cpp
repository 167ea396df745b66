/*
 * Finds the path of the running executable, starts it again with a gtest filter and blocks until
 * it ends, once with the Windows API and once with POSIX calls.
 */
#include "sys/child_process.h"

#ifdef _WIN32
#include <windows.h>
#include <vector>
#else
#include <climits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tv::test {

#ifdef _WIN32
int runSelf(const std::string& gtestFilter) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A result equal to the buffer size means the path was cut off.
  if (n == 0 || n == MAX_PATH) return -1;
  std::wstring cmd = L"\"" + std::wstring(path) + L"\" --gtest_filter=" +
                     std::wstring(gtestFilter.begin(), gtestFilter.end());
  // CreateProcessW may write into its command line, so it gets a mutable, zero-terminated copy.
  std::vector<wchar_t> line(cmd.begin(), cmd.end());
  line.push_back(0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}
#else
int runSelf(const std::string& gtestFilter) {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return -1;
  // readlink adds no terminator; the size passed above leaves room for this one.
  path[n] = 0;
  std::string filter = "--gtest_filter=" + gtestFilter;
  char* argv[] = {path, filter.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace tv::test
