/*
 * Reads whole files, creates directory chains, writes flushed files and renames over existing ones
 * through kernel32 functions. Paths arrive as UTF-8 and are widened for the W variants. After a
 * failed read, write or flush, osError takes the error code before the handle is closed, because
 * CloseHandle may replace it. Calling writeFileFlushed on a temporary name and then
 * renameReplacing swaps a file's content without exposing a half-written one.
 */
#ifdef _WIN32
#include <cstdint>

#include "store/fileio.h"
#include "sys/format.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::store {
namespace {

using sys::Proc;

// CreateFileW reports failure with this value, not with null, so a null check would miss it.
void* const kInvalidHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

Proc<void*(const char16_t*, uint32_t, uint32_t, void*, uint32_t, uint32_t, void*)> kCreateFileW("kernel32.dll",
                                                                                               "CreateFileW");
Proc<int32_t(void*, void*, uint32_t, uint32_t*, void*)> kReadFile("kernel32.dll", "ReadFile");
Proc<int32_t(void*, const void*, uint32_t, uint32_t*, void*)> kWriteFile("kernel32.dll", "WriteFile");
Proc<int32_t(void*)> kFlushFileBuffers("kernel32.dll", "FlushFileBuffers");
Proc<int32_t(void*)> kCloseHandle("kernel32.dll", "CloseHandle");
Proc<int32_t(const char16_t*, void*)> kCreateDirectoryW("kernel32.dll", "CreateDirectoryW");
Proc<uint32_t(const char16_t*)> kGetFileAttributesW("kernel32.dll", "GetFileAttributesW");
Proc<int32_t(const char16_t*, const char16_t*, uint32_t)> kMoveFileExW("kernel32.dll", "MoveFileExW");
Proc<uint32_t()> kGetLastError("kernel32.dll", "GetLastError");

// The code of the call that just failed. GetLastError is resolved before
// any other call of this file, so its own lookup cannot overwrite the code.
struct Resolved {
  Resolved() { kGetLastError.get(); }
};

tv::Error osError(const char* op, const std::string& path) {
  static Resolved once;
  uint32_t code = kGetLastError();
  return errorf("%s %s: %w", op, path, tv::Error::system(code));
}

}  // namespace

std::string dirName(std::string_view path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) return ".";
  // A root keeps its separator: "C:\x" gives "C:\", since a bare "C:" means the current directory
  // of that drive. Otherwise the separator is dropped, so "a\b" gives "a".
  if (sep == 0 || (sep == 2 && path[1] == ':')) return std::string(path.substr(0, sep + 1));
  return std::string(path.substr(0, sep));
}

Result<std::string> readFile(const std::string& path) {
  static Resolved once;
  auto wide = utf8::toUtf16(path);
  void* h = kCreateFileW(wide.c_str(), sys::kGenericRead, sys::kFileShareRead, nullptr, sys::kOpenExisting,
                         sys::kFileAttributeNormal, nullptr);
  if (h == kInvalidHandle) return fail(osError("open", path));
  std::string out;
  char buf[65536];
  while (true) {
    uint32_t got = 0;
    if (!kReadFile(h, buf, sizeof buf, &got, nullptr)) {
      auto err = osError("read", path);
      kCloseHandle(h);
      return fail(err);
    }
    // A successful read of zero bytes is the end of the file; a merely short read is not, so the
    // loop goes on.
    if (got == 0) break;
    out.append(buf, got);
  }
  kCloseHandle(h);
  return out;
}

Status makeDirs(const std::string& dir) {
  static Resolved once;
  auto wide = utf8::toUtf16(dir);
  uint32_t attrs = kGetFileAttributesW(wide.c_str());
  if (attrs != sys::kInvalidFileAttributes) {
    if (attrs & sys::kFileAttributeDirectory) return {};
    return fail(errorf("mkdir %s: %w", dir, tv::Error::system(ERROR_PATH_NOT_FOUND)));
  }
  std::string parent = dirName(dir);
  // Parents are made first. The recursion stops at ".", at a drive root and where dirName returns
  // its own argument; without that last test "\" would recurse forever. For "C:\a\b" it makes
  // "C:\a", then "C:\a\b".
  if (parent != dir && parent != "." && !(parent.size() <= 3 && parent.find(':') != std::string::npos))
    if (auto s = makeDirs(parent); !s) return s;
  if (!kCreateDirectoryW(wide.c_str(), nullptr)) {
    // A failed create still counts as success if the directory exists by now: another process may
    // have made it, or "C:\a\" was just made as its own parent "C:\a".
    uint32_t again = kGetFileAttributesW(wide.c_str());
    if (again == sys::kInvalidFileAttributes || !(again & sys::kFileAttributeDirectory))
      return fail(osError("mkdir", dir));
  }
  return {};
}

Status writeFileFlushed(const std::string& path, std::string_view data) {
  static Resolved once;
  auto wide = utf8::toUtf16(path);
  // Share mode 0 keeps others from opening the file while it is written, and an existing file is
  // truncated.
  void* h = kCreateFileW(wide.c_str(), sys::kGenericWrite, 0, nullptr, sys::kCreateAlways, sys::kFileAttributeNormal,
                         nullptr);
  if (h == kInvalidHandle) return fail(osError("open", path));
  size_t done = 0;
  while (done < data.size()) {
    uint32_t wrote = 0;
    // WriteFile takes a 32-bit length, so the minimum is taken in size_t before narrowing; 3 GiB
    // goes out in pieces of at most 1 GiB.
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!kWriteFile(h, data.data() + done, chunk, &wrote, nullptr)) {
      auto err = osError("write", path);
      kCloseHandle(h);
      return fail(err);
    }
    done += wrote;
  }
  // The data must reach the disk before a caller renames this file over a good one.
  if (!kFlushFileBuffers(h)) {
    auto err = osError("sync", path);
    kCloseHandle(h);
    return fail(err);
  }
  kCloseHandle(h);
  return {};
}

Status renameReplacing(const std::string& from, const std::string& to) {
  static Resolved once;
  auto a = utf8::toUtf16(from), b = utf8::toUtf16(to);
  // Write-through makes the call return only once the move is on disk.
  if (!kMoveFileExW(a.c_str(), b.c_str(), sys::kMoveFileReplaceExisting | sys::kMoveFileWriteThrough))
    return fail(osError("rename", from + " " + to));
  return {};
}

}  // namespace tv::store
#endif
