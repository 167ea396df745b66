/*
 * Reads, writes and renames whole files and creates directory chains through POSIX calls. Failures
 * come back as errors that name the operation, the path and the system's reason. Reads and writes
 * loop over partial transfers and retry when a signal interrupts them.
 */
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/fileio.h"
#include "sys/format.h"

namespace tv::store {
namespace {

tv::Error osError(const char* op, const std::string& path, int err) {
  return tv::Error(strf("%s %s: %s", op, path, std::strerror(err)));
}

}  // namespace

// "/a/b" gives "/a", "/a" gives "/", and "a" gives ".".
std::string dirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

Result<std::string> readFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(osError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int err = errno;
      close(fd);
      return fail(osError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Status makeDirs(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(osError("mkdir", dir, ENOTDIR));
  }
  // Parents come first: for "/a/b/c" with only "/a" present, the recursion makes "/a/b", then this
  // call makes "c".
  std::string parent = dirName(dir);
  if (parent != dir && parent != "." && parent != "/")
    if (auto s = makeDirs(parent); !s) return s;
  // EEXIST is accepted because another process may create the directory after the stat.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(osError("mkdir", dir, errno));
  return {};
}

Status writeFileFlushed(const std::string& path, std::string_view data) {
  // The mode applies only to a new file; an existing one keeps its own.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(osError("open", path, errno));
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return fail(osError("write", path, err));
    }
    // A short write continues from here: 4096 of 10000 bytes taken leaves 5904 for the next pass.
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return fail(osError("sync", path, err));
  }
  // Close can still report a write error, so its result counts.
  if (close(fd) != 0) return fail(osError("close", path, errno));
  return {};
}

Status renameReplacing(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) return fail(tv::Error(strf("rename %s %s: %s", from, to, std::strerror(errno))));
  return {};
}

}  // namespace tv::store
#endif
