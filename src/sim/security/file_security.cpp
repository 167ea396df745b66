/*
 * Stores descriptors as files under the sim root and works out what the current token may do to an
 * entry. setRecord writes the self-relative bytes and loadRecord reads them back;
 * effectiveDescriptor then adds what the parent folder passes on, climbing through inherited() one
 * folder at a time. Inherited entries are thus computed on each lookup, so a change to a folder's
 * record shows in its children without rewriting theirs. tokenGrants leaves the walk over the
 * entries to grants().
 */
#include "sim/security/file_security.h"

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

#include "firewall/security_types.h"
#include "sim/base/host.h"
#include "sim/base/root.h"
#include "sys/file_values.h"
#include "sys/winerror.h"

namespace tv::sim::security {
namespace {

constexpr uint32_t kGroupEnabled = 0x4, kGroupOwner = 0x8, kGroupDenyOnly = 0x10;

// Guards the record files and is not recursive: loadRecord releases it before effectiveDescriptor
// climbs to the parent, which locks it again.
std::mutex mu;

// Device and inode, and the birth time where the file system keeps one, so
// that an inode reused by a new file does not inherit an old record.
std::string recordPath(const std::string& path, const struct stat& st) {
  std::string key = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino);
  struct statx sx{};
  int flags = S_ISLNK(st.st_mode) ? AT_SYMLINK_NOFOLLOW : 0;
  // The birth time counts only if the path still leads to the inode in `st`; otherwise the key is
  // just device and inode, such as "2049-131".
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_INO | STATX_BTIME, &sx) == 0 && sx.stx_ino == st.st_ino &&
      (sx.stx_mask & STATX_BTIME))
    key += "-" + std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
  return simRoot() + "/security/" + key;
}

std::optional<Descriptor> loadRecord(const std::string& path, const struct stat& st) {
  std::string file = recordPath(path, st);
  std::lock_guard lock(mu);
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return fromSelfRelative(bytes);
}

// "/a/b" gives "/a" and "/a" gives "/"; "/" and "." give themselves, which is what stops the climb
// in inherited().
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What a user profile's entries carry when nothing closer says otherwise.
std::vector<Ace> profileDefault() {
  constexpr uint8_t inherit = sys::kObjectInheritAce | sys::kContainerInheritAce;
  std::vector<Ace> aces;
  for (Sid sid : {userSid(), localSystemSid(), administratorsSid()})
    aces.push_back({firewall::ACCESS_ALLOWED_ACE_TYPE, inherit, sys::kFileAllAccess, std::move(sid)});
  return aces;
}

// The entries an entry inherits from its folder, marked as inherited.
std::vector<Ace> inherited(const std::string& path, bool folder) {
  std::string parent = parentOf(path);
  struct stat pst{};
  std::vector<Ace> from;
  if (parent == path || ::stat(parent.c_str(), &pst) != 0)
    from = profileDefault();
  else
    from = effectiveDescriptor(parent, pst).dacl;
  std::vector<Ace> out;
  for (Ace a : from) {
    bool applies = folder ? (a.flags & sys::kContainerInheritAce) : (a.flags & sys::kObjectInheritAce);
    if (!applies) continue;
    a.flags &= ~sys::kInheritOnlyAce;
    // With object and container inherit both set (0x3), a subfolder's copy keeps them and ends as
    // 0x13, while a file's copy ends as 0x10. No-propagate strips them from a subfolder too, so
    // the entry goes one level down and no further.
    if (!folder || (a.flags & 0x4 /* NO_PROPAGATE_INHERIT_ACE */))
      a.flags &= ~(sys::kObjectInheritAce | sys::kContainerInheritAce | 0x4);
    a.flags |= sys::kInheritedAce;
    out.push_back(std::move(a));
  }
  return out;
}

bool sameSid(const Sid& a, const Sid& b) { return a == b; }

}  // namespace

Descriptor effectiveDescriptor(const std::string& path, const struct stat& st) {
  auto rec = loadRecord(path, st);
  Descriptor d;
  if (rec) {
    d = std::move(*rec);
  } else {
    d.owner = userSidFor(st.st_uid);
    d.control = firewall::SE_DACL_PRESENT;
  }
  // Recorded entries marked inherited are dropped because the parent's are computed afresh.
  // Explicit ones come first, so they decide before inherited ones in the ordered walk of
  // grants().
  if (!(d.control & sys::kSeDaclProtected)) {
    std::vector<Ace> explicitAces;
    for (auto& a : d.dacl)
      if (!(a.flags & sys::kInheritedAce)) explicitAces.push_back(a);
    auto more = inherited(path, S_ISDIR(st.st_mode));
    explicitAces.insert(explicitAces.end(), more.begin(), more.end());
    d.dacl = std::move(explicitAces);
    // Without this bit grants() would take the DACL as missing and allow everything.
    d.control |= firewall::SE_DACL_PRESENT;
  }
  return d;
}

void setRecord(const std::string& entry, const struct stat& st, const Descriptor& d) {
  std::string path = recordPath(entry, st), tmp = path + ".tmp";
  std::lock_guard lock(mu);
  makeDirs(simRoot() + "/security", 0700);
  auto bytes = selfRelative(d);
  {
    // The block closes the stream, so the bytes are written out before the rename replaces the old
    // record.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::rename(tmp.c_str(), path.c_str());
}

std::function<void()> recordDropper(const std::string& entry, const struct stat& st) {
  std::string path = recordPath(entry, st);
  return [path] {
    std::lock_guard lock(mu);
    ::unlink(path.c_str());
  };
}

bool tokenGrants(const Descriptor& d, uint32_t access) {
  access = mapGenericFile(access);
  Sid user = userSid();
  std::vector<Sid> enabled;
  bool owner = sameSid(d.owner, user);
  for (auto& g : tokenGroups()) {
    if (!(g.attributes & kGroupEnabled) || (g.attributes & kGroupDenyOnly)) continue;
    if (sameSid(g.sid, d.owner)) owner = true;
    enabled.push_back(g.sid);
  }
  // The owner's rights leave the request before the walk, so a denying entry cannot take them
  // away; a request for nothing else succeeds at once.
  if (owner) access &= ~(sys::kReadControl | sys::kWriteDac);
  if (!access) return true;
  return grants(selfRelative(d), user, enabled, access);
}

bool tokenMayOwn(const Sid& sid) {
  if (sameSid(sid, userSid())) return true;
  for (auto& g : tokenGroups())
    if ((g.attributes & kGroupOwner) && sameSid(g.sid, sid)) return true;
  return false;
}

uint32_t newDescriptor(const Descriptor* requested, const Descriptor& /*parent*/, bool /*folder*/,
                       Descriptor& out) {
  // Cleared first, so `requested` must not point at `out`; after ERROR_INVALID_OWNER it stays
  // empty.
  out = Descriptor{};
  if (requested && !requested->owner.empty()) {
    if (!tokenMayOwn(requested->owner)) return ERROR_INVALID_OWNER;
    out.owner = requested->owner;
  } else {
    // An elevated administrator's objects belong to Administrators.
    out.owner = elevated() ? administratorsSid() : userSid();
  }
  if (requested) out.group = requested->group;
  out.control = firewall::SE_DACL_PRESENT;
  if (requested && (requested->control & firewall::SE_DACL_PRESENT)) {
    out.control |= requested->control & sys::kSeDaclProtected;
    for (Ace a : requested->dacl) {
      a.mask = mapGenericFile(a.mask);
      // Unless the DACL is protected, effectiveDescriptor discards recorded entries with this
      // flag, so a requested entry must lose it to survive as an explicit one.
      a.flags &= ~sys::kInheritedAce;
      out.dacl.push_back(std::move(a));
    }
  }
  // Without a protected DACL, the folder's inheritable entries apply on top:
  // effectiveDescriptor adds them whenever the entry is looked at.
  return ERROR_SUCCESS;
}

}  // namespace tv::sim::security
