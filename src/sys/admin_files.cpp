/*
 * Keeps a data folder and its files under the control of SYSTEM and Administrators, and reads,
 * writes, replaces and appends to files there without following a link in the last part of a path.
 * Entries are opened first and, where their kind matters, judged through the open handle, so the
 * thing checked is the thing used. secureFolder comes before the writes: it creates or takes over
 * the folder and keeps it open in a process-wide handle, which stops it being renamed or deleted.
 * A whole file is then saved by writeNew to a temporary name, followed by replace.
 */
#include "sys/admin_files.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "sys/file_values.h"
#include "sys/format.h"
#include "sys/lasterror.h"
#include "sys/paths.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sys::adminfiles {
namespace {

// CreateFileW reports failure with this value and not with null. openEntry turns it into an error,
// so a Handle needs only null to mean empty.
void* const kInvalidHandle = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

Proc<void*(const char16_t*, uint32_t, uint32_t, SecurityAttributes*, uint32_t, uint32_t, void*)> kCreateFileW(
    "kernel32.dll", "CreateFileW");
Proc<int32_t(const char16_t*, SecurityAttributes*)> kCreateDirectoryW("kernel32.dll", "CreateDirectoryW");
Proc<int32_t(void*, void*, uint32_t, uint32_t*, void*)> kReadFile("kernel32.dll", "ReadFile");
Proc<int32_t(void*, const void*, uint32_t, uint32_t*, void*)> kWriteFile("kernel32.dll", "WriteFile");
Proc<int32_t(void*)> kFlushFileBuffers("kernel32.dll", "FlushFileBuffers");
Proc<int32_t(void*)> kCloseHandle("kernel32.dll", "CloseHandle");
Proc<int32_t(void*, uint32_t, void*, uint32_t)> kGetFileInformationByHandleEx("kernel32.dll",
                                                                              "GetFileInformationByHandleEx");
Proc<int32_t(void*, ByHandleFileInformation*)> kGetFileInformationByHandle("kernel32.dll",
                                                                           "GetFileInformationByHandle");
Proc<int32_t(void*, int64_t*)> kGetFileSizeEx("kernel32.dll", "GetFileSizeEx");
Proc<int32_t(const char16_t*, const char16_t*, uint32_t)> kMoveFileExW("kernel32.dll", "MoveFileExW");
Proc<int32_t(const char16_t*)> kDeleteFileW("kernel32.dll", "DeleteFileW");
Proc<void*(void*)> kLocalFree("kernel32.dll", "LocalFree");
Proc<int32_t(const char16_t*, uint32_t, void**, uint32_t*)> kConvertStringSecurityDescriptorToSecurityDescriptorW(
    "advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
Proc<uint32_t(void*, uint32_t, uint32_t, void**, void**, void**, void**, void**)> kGetSecurityInfo("advapi32.dll",
                                                                                                 "GetSecurityInfo");
Proc<uint32_t(void*, uint32_t, uint32_t, void*, void*, void*, void*)> kSetSecurityInfo("advapi32.dll",
                                                                                      "SetSecurityInfo");

// Also the size of the stack buffer in readBounded.
constexpr uint64_t kReadChunk = 65536;
// The plain name and then the suffixes ".2" to ".20".
constexpr int kSetAsideTries = 20;

// S-1-5-18 and S-1-5-32-544, as Windows lays them out.
constexpr uint8_t kLocalSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr uint8_t kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};

// The error of the call that just failed, named by step and path.
Error failed(const LastError& le, const char* step, const std::string& path) {
  // The system error is wrapped, so callers can still test its code, as vetEntry does for a
  // missing entry.
  return errorf("%s %s: %w", step, path, Error::system(le.get()));
}

// The protected descriptor, from its text; freed with the object.
class Descriptor {
 public:
  // The conversion allocates the descriptor, and the object returned owns it from then on.
  static Result<Descriptor> make() {
    auto le = lastError();
    auto fn = kConvertStringSecurityDescriptorToSecurityDescriptorW.get();
    kLocalFree.get();
    void* sd = nullptr;
    std::u16string text(kProtectedSddl);
    if (!fn(text.c_str(), kSddlRevision1, &sd, nullptr)) return fail(errorf("security descriptor: %w", Error::system(le.get())));
    return Descriptor(sd);
  }
  // Emptying the source leaves one owner, so the memory is freed once.
  Descriptor(Descriptor&& o) noexcept : sd_(std::exchange(o.sd_, nullptr)) {}
  ~Descriptor() {
    if (sd_) kLocalFree(sd_);
  }
  // The result points into this object, which must outlive the call it is passed to. The last
  // field keeps the opened handle from being inherited by child processes.
  SecurityAttributes attributes() const { return {sizeof(SecurityAttributes), sd_, 0}; }
  // The owner and the DACL inside the self-relative descriptor.
  void* part(uint32_t SecurityDescriptorRelative::*field) const {
    SecurityDescriptorRelative h;
    std::memcpy(&h, sd_, sizeof h);
    // The header stores offsets from its own start, and an offset of 0 means the part is absent.
    return h.*field ? static_cast<uint8_t*>(sd_) + h.*field : nullptr;
  }

 private:
  explicit Descriptor(void* sd) : sd_(sd) {}
  void* sd_;
};

// The sub-authority count in byte 1 is compared first, because it fixes the length: without that
// test, comparing 16 bytes against a 12-byte SID would read past its end. A null SID matches
// nothing.
bool sameSid(const void* sid, std::span<const uint8_t> well) {
  auto* b = static_cast<const uint8_t*>(sid);
  return sid && b[1] == well[1] && std::memcmp(b, well.data(), well.size()) == 0;
}

bool isAdminSid(const void* sid) { return sameSid(sid, kLocalSystem) || sameSid(sid, kAdministrators); }

// A SID is 8 bytes plus 4 for each sub-authority: 12 bytes with one, 16 with two.
size_t sidSize(const uint8_t* sid) { return 8 + 4u * sid[1]; }

// Whether an entry is what secureFolder makes: owner SYSTEM or
// Administrators, a protected DACL whose every entry is SYSTEM's or
// Administrators'. Anything unreadable is not.
Result<bool> isProtected(const Handle& h) {
  auto getInfo = kGetSecurityInfo.get();
  kLocalFree.get();
  void *owner = nullptr, *dacl = nullptr, *sd = nullptr;
  uint32_t rc = getInfo(h.get(), kSeFileObject, kOwnerSecurityInformation | kDaclSecurityInformation, &owner,
                        nullptr, &dacl, nullptr, &sd);
  // The function returns its error code directly, so the thread's last error is not consulted.
  if (rc != ERROR_SUCCESS) return failSystem(rc);
  // A missing DACL grants everyone full access, so it fails here. One with no entries grants
  // nobody anything and passes the loop below.
  bool ok = isAdminSid(owner) && dacl;
  if (ok) {
    SecurityDescriptorRelative head;
    std::memcpy(&head, sd, sizeof head);
    // Without this bit the folder could take on entries inherited from its parent.
    ok = head.Control & kSeDaclProtected;
    AclHeader acl;
    std::memcpy(&acl, dacl, sizeof acl);
    auto* base = static_cast<const uint8_t*>(dacl);
    size_t off = sizeof acl;
    for (uint16_t i = 0; ok && i < acl.AceCount; ++i) {
      AccessAce ace;
      // The entry's fixed part must lie inside the ACL before it is copied out.
      if (off + sizeof ace > acl.AclSize) {
        ok = false;
        break;
      }
      std::memcpy(&ace, base + off, sizeof ace);
      const uint8_t* sid = base + off + sizeof ace;
      // The order matters: the entry's size and its end are checked before sidSize reads the SID's
      // count, and the SID's full length before it is compared. An entry for SYSTEM needs 8 + 12 =
      // 20 bytes, one for Administrators 8 + 16 = 24. A deny entry, or any other type, makes the
      // whole DACL count as foreign.
      ok = ace.Header.AceType == kAccessAllowedAceType && ace.Header.AceSize >= sizeof ace + 8 &&
           off + ace.Header.AceSize <= acl.AclSize && sizeof ace + sidSize(sid) <= ace.Header.AceSize && isAdminSid(sid);
      off += ace.Header.AceSize;
    }
  }
  // The owner and the DACL point into this block, so it is freed only after the last look at them.
  kLocalFree(sd);
  return ok;
}

// Gives an open entry the protected descriptor: owner Administrators and a
// DACL that inherits nothing.
Status secure(const Handle& h, const Descriptor& d) {
  // The handle must have been opened with the rights to write the DACL and the owner, as
  // kFolderAccess and kEntryAccess grant.
  auto setInfo = kSetSecurityInfo.get();
  uint32_t rc = setInfo(h.get(), kSeFileObject,
                        kOwnerSecurityInformation | kDaclSecurityInformation | kProtectedDaclSecurityInformation,
                        d.part(&SecurityDescriptorRelative::Owner), nullptr, d.part(&SecurityDescriptorRelative::Dacl),
                        nullptr);
  if (rc != ERROR_SUCCESS) return failSystem(rc);
  return {};
}

// Opens the entry `path` names itself, never what a link points to.
Result<Handle> openEntry(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
                         SecurityAttributes* sa = nullptr) {
  auto le = lastError();
  auto fn = kCreateFileW.get();
  auto wide = utf8::toUtf16(path);
  // One flag opens a link itself, the other is what lets CreateFileW open a folder. Folders and
  // links therefore open without error, and callers that need a plain file must ask kindOf.
  void* h = fn(wide.c_str(), access, share, sa, disposition,
               kFileAttributeNormal | kFileFlagOpenReparsePoint | kFileFlagBackupSemantics, nullptr);
  if (h == kInvalidHandle) return fail(failed(le, "open", path));
  return Handle(h);
}

// A junction or a link to a folder sets both flags, so `link` has to be tested as well as
// `folder`. The count of hard links is filled in for plain files and stays 1 for the rest.
struct EntryKind {
  bool link = false, folder = false;
  uint32_t names = 1;
};

Result<EntryKind> kindOf(const Handle& h, const std::string& path) {
  auto le = lastError();
  auto tagFn = kGetFileInformationByHandleEx.get();
  auto infoFn = kGetFileInformationByHandle.get();
  FileAttributeTagInfo tag{};
  if (!tagFn(h.get(), kFileAttributeTagInfo, &tag, sizeof tag)) return fail(failed(le, "attributes of", path));
  EntryKind k;
  k.link = tag.FileAttributes & kFileAttributeReparsePoint;
  k.folder = tag.FileAttributes & kFileAttributeDirectory;
  if (!k.link && !k.folder) {
    ByHandleFileInformation info{};
    if (!infoFn(h.get(), &info)) return fail(failed(le, "information of", path));
    k.names = info.nNumberOfLinks;
  }
  return k;
}

// Renames the entry out of the way (the rename moves a link itself): the
// first free name of "<path>.set-aside-<seconds since 1970>", then with
// ".2", ".3", ... appended.
Result<std::string> setAside(const std::string& path) {
  auto le = lastError();
  auto fn = kMoveFileExW.get();
  auto from = utf8::toUtf16(path);
  std::string base = path + ".set-aside-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  for (int i = 1; i <= kSetAsideTries; ++i) {
    // With the clock at 1700000000, "state.json" becomes "state.json.set-aside-1700000000", and if
    // that is taken, "state.json.set-aside-1700000000.2".
    std::string to = base + (i == 1 ? std::string() : "." + std::to_string(i));
    // With no flags the move never replaces an existing file, so an entry set aside earlier is
    // kept.
    if (fn(from.c_str(), utf8::toUtf16(to).c_str(), 0)) return to;
    uint32_t code = le.get();
    // A denied access counts as a taken name and leads to the next try; any other error ends the
    // search at once.
    if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS && code != ERROR_ACCESS_DENIED)
      return fail(errorf("set aside %s: %w", path, Error::system(code)));
  }
  return fail(errorf("set aside %s: %w", path, Error::system(ERROR_ALREADY_EXISTS)));
}

// Missing parents of the data folder are the user's own, made plainly.
Status makeParents(const std::string& dir) {
  // Creates what lies above `dir`, not `dir` itself. For "C:\a\b\c" with only the drive present,
  // creating "C:\a\b" fails, the recursion makes "C:\a", and the second try makes "C:\a\b".
  auto le = lastError();
  auto fn = kCreateDirectoryW.get();
  size_t sep = dir.find_last_of("\\/");
  // The recursion ends at a bare name, at a root, or just below a drive, as in "C:\a", where the
  // separator is at index 2.
  if (sep == std::string::npos || sep == 0 || (sep == 2 && dir[1] == ':')) return {};
  std::string parent = dir.substr(0, sep);
  if (fn(utf8::toUtf16(parent).c_str(), nullptr)) return {};
  uint32_t code = le.get();
  if (code == ERROR_ALREADY_EXISTS) return {};
  if (code != ERROR_PATH_NOT_FOUND) return failSystem(code);
  if (auto s = makeParents(parent); !s) return s;
  // Another process may have made the folder since the first try, which is just as good.
  if (fn(utf8::toUtf16(parent).c_str(), nullptr) || le.get() == ERROR_ALREADY_EXISTS) return {};
  return fail(failed(le, "create", parent));
}

// Creates the folder with the protected descriptor; false when something
// already stands at `dir`.
Result<bool> createProtected(const std::string& dir, const Descriptor& d) {
  auto le = lastError();
  auto fn = kCreateDirectoryW.get();
  auto wide = utf8::toUtf16(dir);
  auto sa = d.attributes();
  // The second round is for a missing parent: makeParents fills it in and the creation is tried
  // once more. Passing the descriptor at creation means the folder never exists with inherited
  // rights.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fn(wide.c_str(), &sa)) return true;
    uint32_t code = le.get();
    if (code == ERROR_ALREADY_EXISTS) return false;
    if (code != ERROR_PATH_NOT_FOUND || attempt) return fail(errorf("create %s: %w", dir, Error::system(code)));
    if (auto s = makeParents(dir); !s) return fail(errorf("create %s: %w", dir, s.error()));
  }
  return false;
}

// The right to read data is what makes the hold work: Windows applies share modes only to handles
// opened to read, write or delete, so a handle with attribute and security rights alone would not
// stop a rename.
constexpr uint32_t kFolderAccess = kReadControl | kWriteDac | kWriteOwner | kFileReadAttributes | kFileReadData;
constexpr uint32_t kEntryAccess = kReadControl | kWriteDac | kWriteOwner | kFileReadAttributes;
// Others may read and write inside the folder, but never rename or delete
// it while it is held.
constexpr uint32_t kHoldSharing = kFileShareRead | kFileShareWrite;

// Vets one entry of a folder taken over: a link, a file with other names or
// an unknown folder is set aside; a plain file gets the descriptor.
Status vetEntry(const std::string& path, bool folder, const Descriptor& d, std::vector<std::string>& notes) {
  // Sharing everything lets the entry be examined while another process has it open.
  auto h = openEntry(path, kEntryAccess, kFileShareRead | kFileShareWrite | kFileShareDelete, kOpenExisting);
  if (!h) {
    // Not every listed name has to exist, so a missing one is passed over.
    if (h.error().is(ERROR_FILE_NOT_FOUND) || h.error().is(ERROR_PATH_NOT_FOUND)) return {};
    return fail(h.error());
  }
  auto k = kindOf(*h, path);
  if (!k) return fail(k.error());
  // A file with a second hard link shares its security with that other name, so it is moved away
  // and not secured in place. A name listed as a subfolder never takes this branch and is set
  // aside whatever stands there.
  if (!folder && !k->link && !k->folder && k->names == 1) return secure(*h, d);
  *h = Handle();
  auto to = setAside(path);
  if (!to) return fail(to.error());
  notes.push_back(strf("data folder: %s set aside as %s", path, *to));
  return {};
}

// The folder held open for the life of the process; Windows closes it with
// the process (never destroyed: the system may be gone by then).
Handle& heldFolder() {
  static Handle& h = *new Handle();
  return h;
}

}  // namespace

// Assigning an empty Handle is how the code here closes one early. The self-assignment test keeps
// a handle from being closed and then kept.
Handle& Handle::operator=(Handle&& o) noexcept {
  if (this != &o) {
    if (h_) kCloseHandle(h_);
    h_ = o.release();
  }
  return *this;
}

Handle::~Handle() {
  if (h_) kCloseHandle(h_);
}

// The caller takes over closing the handle; this object is left empty.
void* Handle::release() { return std::exchange(h_, nullptr); }

// Returns lines for the log, empty when the folder was new or already in order. `entries` are the
// names looked at during a takeover, and those also in `subfolders` are treated as folders.
Result<std::vector<std::string>> secureFolder(const std::string& dir, std::span<const std::string_view> entries,
                                              std::span<const std::string_view> subfolders) {
  auto d = Descriptor::make();
  if (!d) return fail(d.error());
  std::vector<std::string> notes;
  // Each round that finds a link or a file at `dir` moves it away and starts again, so that the
  // next can create the folder. Three such rounds give up with ERROR_ALREADY_EXISTS.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto created = createProtected(dir, *d);
    if (!created) return fail(created.error());
    auto h = openEntry(dir, kFolderAccess, kHoldSharing, kOpenExisting);
    if (!h) return fail(h.error());
    // Checked even after a creation of our own, since another entry could have taken the name
    // before it was opened.
    auto k = kindOf(*h, dir);
    if (!k) return fail(k.error());
    if (k->link || !k->folder) {
      *h = Handle();
      auto to = setAside(dir);
      if (!to) return fail(to.error());
      notes.push_back(strf("data folder: %s is not a plain folder, set aside as %s", dir, *to));
      continue;
    }
    // A folder just created already has the descriptor. For an existing one, a failure to read its
    // security counts as not protected and leads to the takeover.
    auto mine = *created ? Result<bool>(true) : isProtected(*h);
    if (!mine || !*mine) {
      // Left by an earlier version: take it over. The folder first, so that
      // nothing new can be planted while its entries are looked at.
      if (auto s = secure(*h, *d); !s) return fail(errorf("secure %s: %w", dir, s.error()));
      for (auto name : entries) {
        bool sub = std::find(subfolders.begin(), subfolders.end(), name) != subfolders.end();
        if (auto s = vetEntry(joinPath(dir, name), sub, *d, notes); !s) return fail(s.error());
      }
      // Put in front so that the log tells of the takeover before the entries set aside during it.
      notes.insert(notes.begin(), strf("data folder: %s taken over and secured", dir));
    }
    // On a repeated call the earlier handle closes only here, with the new one already open, so
    // the folder is held throughout. No lock guards the held handle, so calls must not overlap.
    heldFolder() = std::move(*h);
    return notes;
  }
  return fail(errorf("create %s: %w", dir, Error::system(ERROR_ALREADY_EXISTS)));
}

Result<std::string> readBounded(const std::string& path, uint64_t limit) {
  // Sharing for reading alone keeps others from opening the file to write or delete it during the
  // read.
  auto h = openEntry(path, kGenericRead, kFileShareRead, kOpenExisting);
  if (!h) return fail(h.error());
  auto k = kindOf(*h, path);
  if (!k) return fail(k.error());
  if (k->link || k->folder) return fail(errorf("read %s: %w", path, Error::system(ERROR_ACCESS_DENIED)));
  auto le = lastError();
  int64_t size = 0;
  if (!kGetFileSizeEx(h->get(), &size)) return fail(failed(le, "size of", path));
  if (size < 0 || static_cast<uint64_t>(size) > limit)
    return fail(errorf("read %s: %w", path, Error::system(ERROR_FILE_TOO_LARGE)));
  std::string out;
  // The size can change meanwhile: read at most one byte past the limit.
  char buf[kReadChunk];
  // With a limit of 1048576, a file of 300 bytes takes one read and a second that returns 0. One
  // that has grown fills the limit in 16 full chunks, then `want` is 1, and that extra byte ends
  // the loop with the error below.
  while (out.size() <= limit) {
    uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(sizeof buf, limit + 1 - out.size()));
    uint32_t got = 0;
    if (!kReadFile(h->get(), buf, want, &got, nullptr)) return fail(failed(le, "read", path));
    if (got == 0) return out;
    out.append(buf, got);
  }
  return fail(errorf("read %s: %w", path, Error::system(ERROR_FILE_TOO_LARGE)));
}

// A file that is already gone counts as removed, which lets writeNew call this without looking
// first. DeleteFileW on a symbolic link removes the link, not its target.
Status remove(const std::string& path) {
  auto le = lastError();
  auto del = kDeleteFileW.get();
  if (!del(utf8::toUtf16(path).c_str())) {
    uint32_t code = le.get();
    if (code != ERROR_FILE_NOT_FOUND) return fail(errorf("remove %s: %w", path, Error::system(code)));
  }
  return {};
}

namespace {

Status writeAll(const Handle& h, const std::string& path, std::string_view data) {
  auto le = lastError();
  size_t done = 0;
  while (done < data.size()) {
    uint32_t wrote = 0;
    // Capped before the cast, because a remainder of exactly 4 GiB would become 0 in 32 bits and
    // the loop would not advance.
    auto chunk = static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!kWriteFile(h.get(), data.data() + done, chunk, &wrote, nullptr)) return fail(failed(le, "write", path));
    done += wrote;
  }
  // Flushed before the caller can rename the file, so the new name does not end up on data that
  // never reached the disk.
  if (!kFlushFileBuffers(h.get())) return fail(failed(le, "sync", path));
  return {};
}

}  // namespace

Status writeNew(const std::string& path, std::string_view data) {
  auto d = Descriptor::make();
  if (!d) return fail(d.error());
  // Windows ignores the descriptor when it opens an existing file, so the old one is removed and
  // the open insists on creating. If something takes the name in between, the open fails.
  if (auto s = remove(path); !s) return s;
  auto sa = d->attributes();
  auto h = openEntry(path, kGenericWrite, 0, kCreateNew, &sa);
  if (!h) return fail(h.error());
  // The handle shares nothing, so it has to be closed before the cleanup can delete the file.
  if (auto s = writeAll(*h, path, data); !s) {
    // A disk that filled up (or failed) leaves no half-written file.
    *h = Handle();
    (void)remove(path);
    return s;
  }
  return {};
}

Status replace(const std::string& from, const std::string& to) {
  auto le = lastError();
  auto fn = kMoveFileExW.get();
  // Write-through makes the call return only once the move is on the disk. Copying is not allowed,
  // so a move to another volume fails and does not turn into a slow, partial write.
  if (!fn(utf8::toUtf16(from).c_str(), utf8::toUtf16(to).c_str(), kMoveFileReplaceExisting | kMoveFileWriteThrough))
    return fail(failed(le, "rename", from + " " + to));
  return {};
}

Result<uint64_t> sizeOf(const std::string& path) {
  // Attribute access and full sharing let this work on a file that is open for appending
  // elsewhere. For a link it gives the size of the link itself.
  auto h = openEntry(path, kFileReadAttributes, kFileShareRead | kFileShareWrite | kFileShareDelete, kOpenExisting);
  if (!h) return fail(h.error());
  auto le = lastError();
  int64_t size = 0;
  if (!kGetFileSizeEx(h->get(), &size)) return fail(failed(le, "size of", path));
  return static_cast<uint64_t>(size);
}

Result<Handle> openForAppend(const std::string& path) {
  auto d = Descriptor::make();
  if (!d) return fail(d.error());
  auto sa = d->attributes();
  // A second instance appends its starting line too.
  auto h = openEntry(path, kFileAppendData | kFileReadAttributes, kFileShareRead | kFileShareWrite, kOpenAlways, &sa);
  if (!h) return fail(h.error());
  // An existing file is opened with whatever security it has, and the descriptor applies only to a
  // new one. A link, a folder or a file with a second hard link is refused, so that no lines land
  // in a file known by another name.
  auto k = kindOf(*h, path);
  if (!k) return fail(k.error());
  if (k->link || k->folder || k->names != 1)
    return fail(errorf("open %s: %w", path, Error::system(ERROR_ACCESS_DENIED)));
  return std::move(*h);
}

// Does not flush, unlike writeAll, so the last lines can be lost if the system stops. A failure
// partway leaves the part already written, and the error carries no path because only the handle
// is known here.
Status append(const Handle& file, std::string_view data) {
  auto le = lastError();
  auto fn = kWriteFile.get();
  size_t done = 0;
  while (done < data.size()) {
    uint32_t wrote = 0;
    auto chunk = static_cast<uint32_t>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!fn(file.get(), data.data() + done, chunk, &wrote, nullptr)) return failSystem(le.get());
    done += wrote;
  }
  return {};
}

}  // namespace tv::sys::adminfiles
