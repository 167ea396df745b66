// Files of the elevated program that no unelevated program may read, change
// or redirect: a folder with an explicit, protected descriptor (owner
// Administrators; SYSTEM and Administrators full control, inherited by
// everything inside; nothing for anyone else), and file calls that never
// follow a link (a junction or symbolic link) planted on the way.
//
// The same kernel32 and advapi32 calls serve both targets; on Linux the
// simulated Windows answers them over real files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"

namespace tv::sys::adminfiles {

// The descriptor given to every folder and file made here.
inline constexpr std::u16string_view kProtectedSddl = u"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// An open kernel handle, closed with the object.
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept;
  ~Handle();
  void* get() const { return h_; }
  void* release();
  explicit operator bool() const { return h_ != nullptr; }

 private:
  void* h_ = nullptr;
};

// Makes `dir` a folder that only SYSTEM and Administrators can open, and
// keeps it open (without delete sharing, so it cannot be renamed or
// replaced) for the life of the process:
// - missing: created with the protected descriptor (missing parents plainly);
// - a link, or not a folder: set aside (renamed, never followed) and made
//   afresh (set-aside names end in ".set-aside-<seconds since 1970>");
// - a plain folder already protected: used as it is;
// - any other plain folder (left by an earlier version): taken over and
//   secured in place; of the entries named in `entries`, a link or a file
//   with more than one name is set aside and a plain file secured, and the
//   folders among them (`subfolders`) are set aside, their content unknown.
// Returns one line per thing done worth logging (empty when nothing was).
Result<std::vector<std::string>> secureFolder(const std::string& dir, std::span<const std::string_view> entries,
                                              std::span<const std::string_view> subfolders);

// Reads a file without following a link; a file larger than `limit` bytes is
// refused with ERROR_FILE_TOO_LARGE before any of it is read.
Result<std::string> readBounded(const std::string& path, uint64_t limit);

// Writes `data` to a new file at `path`, in a folder that secureFolder made:
// whatever entry `path` names is removed first (a link itself, never its
// target), and the file is created afresh (CREATE_NEW: a link planted in
// between fails the write) and flushed before it is closed. A write or
// flush that fails removes the part written.
Status writeNew(const std::string& path, std::string_view data);

// Renames `from` to `to`, replacing `to`. A rename moves the entry itself:
// a link at either end is never followed.
Status replace(const std::string& from, const std::string& to);

// Removes the entry `path` names (a link itself, never its target); one
// that is not there is no error.
Status remove(const std::string& path);

// The size of the file `path` names itself (a link is not followed).
Result<uint64_t> sizeOf(const std::string& path);

// Opens `path` for appending, created with the protected descriptor when
// missing. A link or a file with more than one name is refused
// (ERROR_ACCESS_DENIED) and left alone. The handle is not inherited.
Result<Handle> openForAppend(const std::string& path);
Status append(const Handle& file, std::string_view data);

}  // namespace tv::sys::adminfiles
