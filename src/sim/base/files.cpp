// kernel32's file calls and advapi32's file-security calls over the real
// Linux files: CreateFileW, CreateDirectoryW, ReadFile and WriteFile on
// files, FlushFileBuffers, GetFileSizeEx, GetFileInformationByHandle(Ex),
// MoveFileExW, DeleteFileW, GetFileAttributesW,
// ConvertStringSecurityDescriptorToSecurityDescriptorW, GetSecurityInfo and
// SetSecurityInfo. A Linux symbolic link stands for a reparse point (a
// junction or a symbolic link): opening follows it unless
// FILE_FLAG_OPEN_REPARSE_POINT asks for the link itself; renames and
// deletions act on the entry, never on what it points to. Each open checks
// the entry's descriptor (sim/security/file_security.h) against the
// current token.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/base/handles.h"
#include "sim/base/lasterror.h"
#include "sim/base/memory.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/security/file_security.h"
#include "sys/file_values.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using namespace tv::sys;
namespace sec = tv::sim::security;

// Answers Windows file calls with Linux ones, checking rights itself before it touches the disk.
// Opening tests the token once and yields a FileObject, which owns the Linux descriptor and
// remembers the rights asked for; later calls on the handle test those remembered rights. Moves
// and deletions work by path instead, so they ask the token again and look through openFiles for
// handles that stand in the way. The kernel32 calls report failure through the last error, while
// GetSecurityInfo and SetSecurityInfo return the code itself. installFiles must run before any of
// this is reachable.
void* const kInvalid = reinterpret_cast<void*>(static_cast<intptr_t>(-1));
constexpr uint32_t kSynchronize = 0x00100000;
constexpr uint32_t kReparseTagSymlink = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kErrorInvalidFunction = 1;
constexpr uint32_t kErrorBadLength = 24;
constexpr uint32_t kErrorUnknownRevision = 1305;       // ERROR_UNKNOWN_REVISION
constexpr uint32_t kErrorInvalidAcl = 1336;            // ERROR_INVALID_ACL
constexpr uint32_t kErrorInvalidSid = 1337;            // ERROR_INVALID_SID
constexpr uint32_t kErrorInvalidSecurityDescr = 1338;  // ERROR_INVALID_SECURITY_DESCR

struct FileObject;
std::mutex openMu;
// Holds plain pointers that own nothing. Each FileObject adds and removes itself under openMu, so
// a pointer found here while the lock is held is still alive.
std::set<FileObject*> openFiles;  // for the sharing checks of renames and deletions

// Takes over the descriptor f and closes it when the last reference goes, so whoever opened it
// must not close it. The access given must already have its generic bits mapped, because later
// checks look only for specific rights such as kFileReadData.
struct FileObject : KernelObject {
  FileObject(int f, std::string p, uint32_t a, uint32_t s, bool l) : fd(f), path(std::move(p)), access(a), share(s), link(l) {
    ::fstat(fd, &st);
    std::lock_guard lock(openMu);
    openFiles.insert(this);
  }
  ~FileObject() override {
    {
      // Leaving the set comes before closing and before the members die; otherwise heldOpen on
      // another thread could read a path that is being destroyed.
      std::lock_guard lock(openMu);
      openFiles.erase(this);
    }
    ::close(fd);
  }
  int fd;
  std::string path;
  uint32_t access;
  uint32_t share;
  bool link;  // the handle is to a reparse point itself
  // The state at opening, not refreshed afterwards. Device and inode identify the entry for
  // heldOpen and the mode tells folders apart, but the size goes stale with the first write, so
  // the size calls run fstat again.
  struct stat st{};
};

std::string pathOf(const char16_t* p) { return p ? utf8::fromUtf16(p) : std::string(); }

// Works on the text alone: "key" gives ".", "/key" gives "/", and "/a/key" gives "/a".
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Pass errno straight after the failed call, before anything else can change it. Values not
// listed, EIO for one, become ERROR_INVALID_PARAMETER.
uint32_t errnoCode(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Zero is FALSE to the Windows caller, so a BOOL function can set the error and leave in one
// statement.
int32_t failWith(uint32_t code) {
  setLastError(code);
  return 0;
}

// A missing entry: ERROR_PATH_NOT_FOUND when its folder is missing too.
uint32_t missing(const std::string& path) {
  struct stat st{};
  return ::stat(parentOf(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                         : ERROR_PATH_NOT_FOUND;
}

// Whether the token may add an entry to the folder `dir`.
bool mayAdd(const std::string& dir, bool folder) {
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  // One bit has two meanings on Windows: on a folder, the write-data right allows adding files and
  // the append-data right allows adding subfolders. That is why the kind of the new entry picks
  // the right to test.
  return sec::tokenGrants(sec::effectiveDescriptor(dir, st), folder ? kFileAppendData : kFileWriteData);
}

// Whether the token may remove the entry at `path` (DELETE on it, or
// FILE_DELETE_CHILD on its folder).
bool mayRemove(const std::string& path, const struct stat& st) {
  if (sec::tokenGrants(sec::effectiveDescriptor(path, st), kDelete)) return true;
  struct stat pst{};
  std::string parent = parentOf(path);
  return ::stat(parent.c_str(), &pst) == 0 && sec::tokenGrants(sec::effectiveDescriptor(parent, pst), kFileDeleteChild);
}

// ERROR_SHARING_VIOLATION when this process holds the entry open without
// FILE_SHARE_DELETE; ERROR_ACCESS_DENIED when it holds something inside a
// folder being moved (NTFS refuses both).
uint32_t heldOpen(const std::string& path, const struct stat& st) {
  std::lock_guard lock(openMu);
  for (FileObject* f : openFiles) {
    // Comparing device and inode rather than names also catches a file that was opened through
    // another hard link. A handle that shares deletion does not block.
    if (f->st.st_dev == st.st_dev && f->st.st_ino == st.st_ino && !(f->share & kFileShareDelete))
      return ERROR_SHARING_VIOLATION;
    // The slash test keeps siblings apart: moving "/r/ab" is stopped by an open "/r/ab/x", but not
    // by "/r/abc", whose character after the prefix is "c". The match is on the path as it was
    // spelled at opening.
    if (S_ISDIR(st.st_mode) && f->path.size() > path.size() && f->path.compare(0, path.size(), path) == 0 &&
        f->path[path.size()] == '/')
      return ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// An empty result has two meanings, so callers must test error first: with ERROR_SUCCESS no
// descriptor was asked for and the defaults apply, with another code the one given was refused.
std::optional<sec::Descriptor> requestedDescriptor(const SecurityAttributes* sa, uint32_t& error) {
  error = ERROR_SUCCESS;
  if (!sa || !sa->lpSecurityDescriptor) return std::nullopt;
  auto* b = static_cast<const uint8_t*>(sa->lpSecurityDescriptor);
  SecurityDescriptorRelative h;
  std::memcpy(&h, b, sizeof h);
  // Only the self-relative form is read here (what the program passes); its
  // size is where its last part ends.
  if (!(h.Control & kSeSelfRelative)) {
    error = kErrorInvalidSecurityDescr;
    return std::nullopt;
  }
  // The block carries no total length, so it is worked out as the furthest end of its parts. A SID
  // takes 8 bytes plus 4 for each sub-authority, whose count is its second byte: an owner at
  // offset 20 with 2 sub-authorities ends at 20 + 8 + 8 = 36. An ACL states its own size in its
  // header. Offset 0 means the part is absent.
  size_t size = sizeof h;
  for (uint32_t off : {h.Owner, h.Group})
    if (off) size = std::max<size_t>(size, off + 8 + 4u * b[off + 1]);
  for (uint32_t off : {h.Sacl, h.Dacl})
    if (off) {
      AclHeader acl;
      std::memcpy(&acl, b + off, sizeof acl);
      size = std::max<size_t>(size, off + acl.AclSize);
    }
  auto d = sec::fromSelfRelative(std::span<const uint8_t>(b, size));
  if (!d) error = kErrorInvalidSecurityDescr;
  return d;
}

// Takes the access as the caller gave it, generic bits included. Read with write gives O_RDWR. A
// request with no data right, such as one for DELETE alone, still needs a Linux mode and gets
// O_RDONLY.
int openFlags(uint32_t access) {
  bool read = access & (kFileReadData | kGenericRead | kGenericAll);
  bool write = access & (kFileWriteData | kGenericWrite | kGenericAll);
  bool append = access & kFileAppendData;
  int flags = O_CLOEXEC;
  if ((write || append) && read) flags |= O_RDWR;
  else if (write || append) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  // Append without write is the Windows way to ask that data only be added at the end, so O_APPEND
  // makes the kernel place each write there. With the write right as well, the file position
  // decides.
  if (append && !write) flags |= O_APPEND;
  return flags;
}

// Finds what the name stands for, then either opens the existing entry or creates a new one.
// Failure is kInvalid, not null, with the reason in the last error. Both branches check rights
// before calling open, so a refusal neither truncates nor creates anything.
void* createFileW(const char16_t* name, uint32_t access, uint32_t share, SecurityAttributes* sa,
                  uint32_t disposition, uint32_t flags, void* /*templateFile*/) {
  std::string path = pathOf(name);
  if (path.empty() || disposition < kCreateNew || disposition > kTruncateExisting) {
    setLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return kInvalid;
  }
  uint32_t wanted = sec::mapGenericFile(access);
  bool noFollow = flags & kFileFlagOpenReparsePoint;
  struct stat lst{}, st{};
  bool exists = ::lstat(path.c_str(), &lst) == 0;
  bool isLink = exists && S_ISLNK(lst.st_mode);
  bool linkItself = isLink && noFollow;
  // When the target is absent, exists turns false although the link is there. kOpenExisting then
  // ends in missing(), which finds the link's own folder and answers ERROR_FILE_NOT_FOUND.
  if (isLink && !noFollow) exists = ::stat(path.c_str(), &st) == 0;  // a dangling link follows to its target
  else st = lst;

  if (exists) {
    if (disposition == kCreateNew) return setLastError(ERROR_FILE_EXISTS), kInvalid;
    bool folder = !linkItself && S_ISDIR(st.st_mode);
    // Windows opens a folder only when the caller passes the backup-semantics flag; without it the
    // answer is access denied, whatever the token may do.
    if (folder && !(flags & kFileFlagBackupSemantics)) return setLastError(ERROR_ACCESS_DENIED), kInvalid;
    uint32_t need = wanted;
    // These two dispositions empty the file, so they need the right to write data even if the
    // caller asked only to read. A link opened as itself is not emptied and is spared this.
    if (!linkItself && (disposition == kCreateAlways || disposition == kTruncateExisting)) need |= kFileWriteData;
    std::string subject = path;
    // kSynchronize is masked out, so asking for it is never the reason for a refusal.
    if (!sec::tokenGrants(sec::effectiveDescriptor(subject, linkItself ? lst : st), need & ~kSynchronize))
      return setLastError(ERROR_ACCESS_DENIED), kInvalid;
    int fd;
    // O_PATH with O_NOFOLLOW gives a descriptor for the link itself. It serves fstat but not
    // reading or writing, which is why readFile and writeFile deal with links before they reach
    // the Linux call.
    if (linkItself)
      fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    else if (folder)
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    else
      fd = ::open(path.c_str(), openFlags(access) |
                                    ((disposition == kCreateAlways || disposition == kTruncateExisting) ? O_TRUNC : 0));
    if (fd < 0) return setLastError(errnoCode(errno)), kInvalid;
    void* h = addHandle(std::make_shared<FileObject>(fd, path, wanted, share, linkItself));
    // A successful open also reports through the last error: with kCreateAlways and kOpenAlways,
    // ERROR_ALREADY_EXISTS tells the caller that the file was there before. It is set after
    // addHandle so that nothing later in this call replaces it.
    setLastError(disposition == kCreateAlways || disposition == kOpenAlways ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  }
  if (disposition == kOpenExisting || disposition == kTruncateExisting) return setLastError(missing(path)), kInvalid;
  std::string parent = parentOf(path);
  struct stat pst{};
  if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return setLastError(ERROR_PATH_NOT_FOUND), kInvalid;
  if (!mayAdd(parent, false)) return setLastError(ERROR_ACCESS_DENIED), kInvalid;
  uint32_t error;
  auto requested = requestedDescriptor(sa, error);
  if (error) return setLastError(error), kInvalid;
  // The descriptor is settled before the file is made, so a refused one leaves no file behind.
  sec::Descriptor d;
  if (uint32_t rc = sec::newDescriptor(requested ? &*requested : nullptr, {}, false, d); rc)
    return setLastError(rc), kInvalid;
  // O_EXCL covers the time since lstat: if another process made the entry meanwhile, open fails
  // and the caller gets ERROR_ALREADY_EXISTS instead of a file it did not create. Mode 0600 keeps
  // other Linux users out; the simulated rights live in the record set below.
  int fd = ::open(path.c_str(), openFlags(access) | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return setLastError(errnoCode(errno)), kInvalid;
  struct stat nst{};
  ::fstat(fd, &nst);
  sec::setRecord(path, nst, d);
  setLastError(ERROR_SUCCESS);
  return addHandle(std::make_shared<FileObject>(fd, path, wanted, share, false));
}

int32_t createDirectoryW(const char16_t* name, SecurityAttributes* sa) {
  std::string path = pathOf(name);
  struct stat st{};
  if (path.empty()) return failWith(ERROR_PATH_NOT_FOUND);
  // lstat counts whatever holds the name, a dangling link included, so a folder is not created
  // through a link.
  if (::lstat(path.c_str(), &st) == 0) return failWith(ERROR_ALREADY_EXISTS);
  struct stat pst{};
  std::string parent = parentOf(path);
  if (::stat(parent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return failWith(ERROR_PATH_NOT_FOUND);
  if (!mayAdd(parent, true)) return failWith(ERROR_ACCESS_DENIED);
  uint32_t error;
  auto requested = requestedDescriptor(sa, error);
  if (error) return failWith(error);
  sec::Descriptor d;
  if (uint32_t rc = sec::newDescriptor(requested ? &*requested : nullptr, {}, true, d); rc) return failWith(rc);
  if (::mkdir(path.c_str(), 0700) != 0) return failWith(errnoCode(errno));
  if (::lstat(path.c_str(), &st) == 0) sec::setRecord(path, st, d);
  return 1;
}

// Null for a closed handle and for one of another kind, such as a pipe or an event; readFile and
// writeFile rely on this to pass pipes on.
std::shared_ptr<FileObject> fileOf(void* h) { return lookupHandle<FileObject>(h); }

int32_t getFileInformationByHandleEx(void* h, uint32_t infoClass, void* out, uint32_t size) {
  auto f = fileOf(h);
  if (!f) return failWith(ERROR_INVALID_HANDLE);
  if (infoClass != kFileAttributeTagInfo) return failWith(ERROR_INVALID_PARAMETER);
  if (!out || size < sizeof(FileAttributeTagInfo)) return failWith(kErrorBadLength);
  if (!(f->access & kFileReadAttributes) && !(f->access & kFileReadData)) return failWith(ERROR_ACCESS_DENIED);
  FileAttributeTagInfo info{};
  struct stat target{};
  // A link to a folder is reported as both folder and reparse point, as a junction is on Windows.
  // A dangling link counts as a plain file entry.
  bool dir = f->link ? (::stat(f->path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) : S_ISDIR(f->st.st_mode);
  info.FileAttributes = dir ? kFileAttributeDirectory : kFileAttributeArchive;
  if (f->link) {
    info.FileAttributes |= kFileAttributeReparsePoint;
    info.ReparseTag = kReparseTagSymlink;
  }
  std::memcpy(out, &info, sizeof info);
  return 1;
}

int32_t getFileInformationByHandle(void* h, ByHandleFileInformation* out) {
  auto f = fileOf(h);
  if (!f) return failWith(ERROR_INVALID_HANDLE);
  if (!out) return failWith(ERROR_INVALID_PARAMETER);
  struct stat st{};
  ::fstat(f->fd, &st);
  ByHandleFileInformation info{};
  info.dwFileAttributes = S_ISDIR(st.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  if (f->link) info.dwFileAttributes |= kFileAttributeReparsePoint;
  uint64_t size = f->link ? 0 : static_cast<uint64_t>(st.st_size);
  // Windows splits 64-bit values into two halves: a size of 4294967301 bytes (2^32 + 5) gives high
  // 1 and low 5. The inode is split the same way, and together with the volume number it lets a
  // caller tell whether two handles are to one file.
  info.nFileSizeHigh = static_cast<uint32_t>(size >> 32);
  info.nFileSizeLow = static_cast<uint32_t>(size);
  info.dwVolumeSerialNumber = static_cast<uint32_t>(st.st_dev);
  info.nNumberOfLinks = static_cast<uint32_t>(st.st_nlink);
  info.nFileIndexHigh = static_cast<uint32_t>(static_cast<uint64_t>(st.st_ino) >> 32);
  info.nFileIndexLow = static_cast<uint32_t>(st.st_ino);
  *out = info;
  return 1;
}

int32_t getFileSizeEx(void* h, int64_t* size) {
  auto f = fileOf(h);
  if (!f) return failWith(ERROR_INVALID_HANDLE);
  if (!size) return failWith(ERROR_INVALID_PARAMETER);
  struct stat st{};
  ::fstat(f->fd, &st);
  *size = f->link ? 0 : static_cast<int64_t>(st.st_size);
  return 1;
}

int32_t flushFileBuffers(void* h) {
  auto f = fileOf(h);
  if (!f) return failWith(ERROR_INVALID_HANDLE);
  // Flushing needs a handle opened for writing or appending, as on Windows; a read-only handle is
  // refused even though Linux would accept the fsync.
  if (!(f->access & (kFileWriteData | kFileAppendData))) return failWith(ERROR_ACCESS_DENIED);
  if (::fsync(f->fd) != 0) return failWith(errnoCode(errno));
  return 1;
}

using ReadFn = int32_t (*)(void*, void*, uint32_t, uint32_t*, void*);
using WriteFn = int32_t (*)(void*, const void*, uint32_t, uint32_t*, void*);
// Stays null until installFiles finds an earlier ReadFile. Without one, a handle that is not a
// file fails with ERROR_INVALID_HANDLE.
ReadFn pipeRead = nullptr;
WriteFn pipeWrite = nullptr;

int32_t readFile(void* h, void* buffer, uint32_t size, uint32_t* done, void* overlapped) {
  auto f = fileOf(h);
  // Anything that is not a file goes on with its arguments untouched, so the rules below on
  // overlapped and buffer bind files only.
  if (!f) return pipeRead ? pipeRead(h, buffer, size, done, overlapped) : failWith(ERROR_INVALID_HANDLE);
  if (done) *done = 0;
  if (overlapped || !buffer) return failWith(ERROR_INVALID_PARAMETER);
  if (!(f->access & kFileReadData)) return failWith(ERROR_ACCESS_DENIED);
  if (f->link) return 1;  // a reparse point's own data: none
  if (S_ISDIR(f->st.st_mode)) return failWith(kErrorInvalidFunction);
  ssize_t n;
  // A signal may interrupt the read before data arrives, so EINTR tries again. At the end of the
  // file read gives 0, and the call succeeds with *done at 0, which is how Windows callers
  // recognise the end.
  do n = ::read(f->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return failWith(errnoCode(errno));
  if (done) *done = static_cast<uint32_t>(n);
  return 1;
}

int32_t writeFile(void* h, const void* buffer, uint32_t size, uint32_t* done, void* overlapped) {
  auto f = fileOf(h);
  if (!f)
    return pipeWrite ? pipeWrite(h, buffer, size, done, overlapped) : failWith(ERROR_INVALID_HANDLE);
  if (done) *done = 0;
  // A null buffer is accepted for a write of zero bytes, which then skips the loop and succeeds.
  if (overlapped || (!buffer && size)) return failWith(ERROR_INVALID_PARAMETER);
  if (!(f->access & (kFileWriteData | kFileAppendData)) || f->link) return failWith(ERROR_ACCESS_DENIED);
  if (S_ISDIR(f->st.st_mode)) return failWith(kErrorInvalidFunction);
  size_t at = 0;
  // Linux may take only part of the data, so the loop goes on from where it stopped: if 4096 of
  // 10000 bytes were taken, the next write starts at 4096 and asks for 5904. Success therefore
  // means that all of it was written.
  while (at < size) {
    ssize_t n = ::write(f->fd, static_cast<const char*>(buffer) + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWith(errnoCode(errno));
    at += static_cast<size_t>(n);
  }
  if (done) *done = size;
  return 1;
}

// Checks the source first, then the target's folder, then an entry already at the target, and
// renames only when all of them pass. The last error thus names the first obstacle in that order.
int32_t moveFileExW(const char16_t* fromName, const char16_t* toName, uint32_t flags) {
  std::string from = pathOf(fromName), to = pathOf(toName);
  if (from.empty() || to.empty()) return failWith(ERROR_INVALID_PARAMETER);
  struct stat fst{}, tst{};
  if (::lstat(from.c_str(), &fst) != 0) return failWith(missing(from));
  bool folder = S_ISDIR(fst.st_mode);
  if (!mayRemove(from, fst)) return failWith(ERROR_ACCESS_DENIED);
  if (uint32_t held = heldOpen(from, fst)) return failWith(held);
  struct stat pst{};
  std::string toParent = parentOf(to);
  if (::stat(toParent.c_str(), &pst) != 0 || !S_ISDIR(pst.st_mode)) return failWith(ERROR_PATH_NOT_FOUND);
  if (!mayAdd(toParent, folder)) return failWith(ERROR_ACCESS_DENIED);
  if (::lstat(to.c_str(), &tst) == 0) {
    if (!(flags & kMoveFileReplaceExisting)) return failWith(ERROR_ALREADY_EXISTS);
    // Replacing works from file to file only: a folder neither replaces an entry nor is replaced,
    // even with kMoveFileReplaceExisting.
    if (S_ISDIR(tst.st_mode) || folder) return failWith(ERROR_ACCESS_DENIED);
    if (!mayRemove(to, tst)) return failWith(ERROR_ACCESS_DENIED);
    // An open target is reported as access denied, while an open source above keeps
    // ERROR_SHARING_VIOLATION; callers that retry on one code must know which side was busy.
    if (uint32_t held = heldOpen(to, tst)) return failWith(held == ERROR_SHARING_VIOLATION ? ERROR_ACCESS_DENIED : held);
  }
  // rename swaps the entry in one step, so other processes see the old file or the new one, never
  // a half-made one. It cannot cross file systems: EXDEV becomes ERROR_NOT_SAME_DEVICE and nothing
  // is copied.
  if (::rename(from.c_str(), to.c_str()) != 0) return failWith(errnoCode(errno));
  // Write-through promises that the move has reached the disk on return. sync covers every file
  // system, so this can be slow.
  if ((flags & kMoveFileWriteThrough)) ::sync();
  return 1;
}

int32_t deleteFileW(const char16_t* name) {
  std::string path = pathOf(name);
  struct stat st{};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return failWith(path.empty() ? ERROR_PATH_NOT_FOUND : missing(path));
  if (S_ISDIR(st.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  if (!mayRemove(path, st)) return failWith(ERROR_ACCESS_DENIED);
  if (uint32_t held = heldOpen(path, st)) return failWith(held);
  // Obtained while the entry still exists but run only after unlink succeeds, so a failed deletion
  // keeps the record.
  auto drop = sec::recordDropper(path, st);
  if (::unlink(path.c_str()) != 0) return failWith(errnoCode(errno));
  // The count dates from before the unlink: 1 means the last name is gone and the record goes too,
  // while 2 means another hard link still leads to the file and its rights must stay.
  if (st.st_nlink <= 1) drop();
  return 1;
}

// Answers from lstat and asks for no rights. The last error is set only when the result is
// kInvalidFileAttributes.
uint32_t getFileAttributesW(const char16_t* name) {
  std::string path = pathOf(name);
  struct stat lst{}, st{};
  if (path.empty() || ::lstat(path.c_str(), &lst) != 0) {
    setLastError(path.empty() ? ERROR_PATH_NOT_FOUND : missing(path));
    return kInvalidFileAttributes;
  }
  if (!S_ISLNK(lst.st_mode)) return S_ISDIR(lst.st_mode) ? kFileAttributeDirectory : kFileAttributeArchive;
  bool dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return kFileAttributeReparsePoint | (dir ? kFileAttributeDirectory : kFileAttributeArchive);
}

// ---- advapi32 ------------------------------------------------------------------

int32_t convertStringSecurityDescriptorToSecurityDescriptorW(const char16_t* text, uint32_t revision, void** sd,
                                                             uint32_t* size) {
  if (!text || !sd) return failWith(ERROR_INVALID_PARAMETER);
  *sd = nullptr;
  if (revision != kSddlRevision1) return failWith(kErrorUnknownRevision);
  auto d = sec::parseSddl(text);
  if (!d) return failWith(ERROR_INVALID_PARAMETER);
  auto bytes = sec::selfRelative(*d);
  // The block passes to the caller, who gives it back with LocalFree, so it has to come from the
  // Local heap.
  void* out = allocate(Heap::Local, bytes.size());
  if (!out) return failWith(ERROR_NOT_ENOUGH_MEMORY);
  std::memcpy(out, bytes.data(), bytes.size());
  *sd = out;
  if (size) *size = static_cast<uint32_t>(bytes.size());
  return 1;
}

// Hands out one block holding only the parts asked for, with the other results pointing into it.
// The handle must have been opened with kReadControl.
uint32_t getSecurityInfo(void* h, uint32_t type, uint32_t info, void** owner, void** group, void** dacl, void** sacl,
                         void** sd) {
  auto f = fileOf(h);
  if (type != kSeFileObject) return ERROR_INVALID_PARAMETER;
  if (!f) return ERROR_INVALID_HANDLE;
  if (!sd && (info & ~(kOwnerSecurityInformation | kGroupSecurityInformation | kDaclSecurityInformation)))
    return ERROR_INVALID_PARAMETER;
  if (!(f->access & kReadControl)) return ERROR_ACCESS_DENIED;
  struct stat st{};
  ::fstat(f->fd, &st);
  sec::Descriptor d = sec::effectiveDescriptor(f->path, f->link ? st : f->st);
  // Parts that were not asked for stay empty here, so their offsets come out as 0 and their
  // pointers as null below.
  sec::Descriptor part;
  if (info & kOwnerSecurityInformation) part.owner = d.owner;
  if (info & kGroupSecurityInformation) part.group = d.group;
  if (info & kDaclSecurityInformation) {
    // The control bits go with the DACL because they say whether it is protected from inheritance.
    part.control = d.control;
    part.dacl = d.dacl;
  }
  auto bytes = sec::selfRelative(part);
  auto* out = static_cast<uint8_t*>(allocate(Heap::Local, bytes.size()));
  if (!out) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(out, bytes.data(), bytes.size());
  SecurityDescriptorRelative head;
  std::memcpy(&head, out, sizeof head);
  // Offsets count from the start of the block, so an owner at 20 is out + 20. These pointers last
  // only as long as the block: freeing *sd ends them all.
  if (owner) *owner = head.Owner ? out + head.Owner : nullptr;
  if (group) *group = head.Group ? out + head.Group : nullptr;
  if (dacl) *dacl = head.Dacl ? out + head.Dacl : nullptr;
  if (sacl) *sacl = nullptr;
  if (sd)
    *sd = out;
  else
    release(Heap::Local, out);  // the pointers above would dangle; Windows demands ppSecurityDescriptor
  return ERROR_SUCCESS;
}

// Changes the parts named in info and keeps the rest. The record is written once at the end, so a
// bad SID or ACL leaves the old rights whole.
uint32_t setSecurityInfo(void* h, uint32_t type, uint32_t info, void* owner, void* group, void* dacl, void* sacl) {
  auto f = fileOf(h);
  if (type != kSeFileObject) return ERROR_INVALID_PARAMETER;
  if (!f) return ERROR_INVALID_HANDLE;
  if (sacl) return ERROR_INVALID_PARAMETER;
  if ((info & kOwnerSecurityInformation) && !(f->access & kWriteOwner)) return ERROR_ACCESS_DENIED;
  if ((info & kDaclSecurityInformation) && !(f->access & kWriteDac)) return ERROR_ACCESS_DENIED;
  struct stat st{};
  ::fstat(f->fd, &st);
  sec::Descriptor d = sec::effectiveDescriptor(f->path, st);
  if (info & kOwnerSecurityInformation) {
    if (!owner || !sec::validSid(owner)) return kErrorInvalidSid;
    sec::Sid sid = sec::copySid(owner);
    // Being allowed to write the owner is not enough: the new owner must also be one this token
    // may assign, or the call fails with ERROR_INVALID_OWNER.
    if (!sec::tokenMayOwn(sid)) return ERROR_INVALID_OWNER;
    d.owner = std::move(sid);
  }
  if ((info & kGroupSecurityInformation) && group) d.group = sec::copySid(group);
  if (info & kDaclSecurityInformation) {
    auto aces = sec::readAcl(static_cast<const uint8_t*>(dacl));
    if (!aces) return kErrorInvalidAcl;
    d.dacl.clear();
    for (auto& a : *aces) {
      // Generic rights are turned into file rights before storing, since the access checks in this
      // file ask for specific bits.
      a.mask = sec::mapGenericFile(a.mask);
      d.dacl.push_back(std::move(a));
    }
    d.control |= 0x0004;  // SE_DACL_PRESENT
    // Protection follows this call alone: setting a DACL without the flag clears a protection set
    // earlier.
    if (info & kProtectedDaclSecurityInformation)
      d.control |= kSeDaclProtected;
    else
      d.control &= ~kSeDaclProtected;
  }
  sec::setRecord(f->path, st, d);
  return ERROR_SUCCESS;
}

}  // namespace

// Must run after the pipes have registered their ReadFile and WriteFile, because those are looked
// up here before this file's own versions are added. In the other order pipe handles would find no
// reader or writer behind these.
void installFiles() {
  // Pipes keep their own reading and writing; files are added in front.
  if (auto r = sys::resolve("kernel32.dll", "ReadFile")) pipeRead = reinterpret_cast<ReadFn>(*r);
  if (auto w = sys::resolve("kernel32.dll", "WriteFile")) pipeWrite = reinterpret_cast<WriteFn>(*w);
  addProcs("kernel32.dll",
           {
               entry<"CreateFileW", &createFileW>(),
               entry<"CreateDirectoryW", &createDirectoryW>(),
               entry<"ReadFile", &readFile>(),
               entry<"WriteFile", &writeFile>(),
               entry<"FlushFileBuffers", &flushFileBuffers>(),
               entry<"GetFileSizeEx", &getFileSizeEx>(),
               entry<"GetFileInformationByHandle", &getFileInformationByHandle>(),
               entry<"GetFileInformationByHandleEx", &getFileInformationByHandleEx>(),
               entry<"MoveFileExW", &moveFileExW>(),
               entry<"DeleteFileW", &deleteFileW>(),
               entry<"GetFileAttributesW", &getFileAttributesW>(),
           });
  addProcs("advapi32.dll",
           {
               entry<"ConvertStringSecurityDescriptorToSecurityDescriptorW",
                &convertStringSecurityDescriptorToSecurityDescriptorW>(),
               entry<"GetSecurityInfo", &getSecurityInfo>(),
               entry<"SetSecurityInfo", &setSecurityInfo>(),
           });
}

}  // namespace tv::sim
