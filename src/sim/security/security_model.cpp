/*
 * Builds and reads SIDs as bytes, makes up the current token from the effective user id and
 * elevation, and checks access against a self-relative descriptor. makeSid lays out the built-in
 * SIDs and gives parseSid its header. grants() relies on validSelfRelative for the header, the
 * SIDs and the bounds of the ACLs, then checks each entry itself as it walks. The extra groups are
 * the only state that changes, and `mu` guards them.
 */
#include "sim/security/security_model.h"

#include <charconv>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "firewall/security_types.h"
#include "sim/base/host.h"

namespace tv::sim::security {
namespace {

using namespace tv::firewall;

std::mutex mu;
std::vector<Group>& extraGroups() {
  static std::vector<Group> g;
  return g;
}

// S-1-5-32-544 becomes 16 bytes: revision 1, count 2, the authority in six bytes with the high
// byte first (00 00 00 00 00 05), then 20 00 00 00 and 20 02 00 00.
Sid makeSid(uint64_t authority, std::initializer_list<uint32_t> subs) {
  Sid s(sidLength(static_cast<uint8_t>(subs.size())));
  s[0] = 1;
  s[1] = static_cast<uint8_t>(subs.size());
  for (int i = 0; i < 6; ++i) s[2 + i] = static_cast<uint8_t>(authority >> (8 * (5 - i)));
  size_t off = 8;
  for (uint32_t v : subs) {
    std::memcpy(&s[off], &v, 4);  // little-endian, as Windows keeps them
    off += 4;
  }
  return s;
}

constexpr uint32_t kMandatory = 0x1, kDefault = 0x2, kEnabled = 0x4, kOwner = 0x8, kDenyOnly = 0x10,
                   kLogonId = 0xC0000000;
constexpr uint32_t kUsual = kMandatory | kDefault | kEnabled;

// The SID at `off` of a descriptor, bounds-checked.
bool sidAt(std::span<const uint8_t> sd, size_t off, std::span<const uint8_t>& out) {
  if (off + 8 > sd.size() || sd[off] != 1 || sd[off + 1] > SID_MAX_SUB_AUTHORITIES) return false;
  size_t n = sidLength(sd[off + 1]);
  if (off + n > sd.size()) return false;
  out = sd.subspan(off, n);
  return true;
}

bool sameSid(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<Sid> parseSid(std::string_view text) {
  if (!text.starts_with("S-1-")) return std::nullopt;
  std::vector<uint64_t> parts;
  const char* p = text.data() + 4;
  const char* end = text.data() + text.size();
  while (p < end) {
    uint64_t v = 0;
    auto [q, ec] = std::from_chars(p, end, v);
    if (ec != std::errc() || q == p) return std::nullopt;
    parts.push_back(v);
    p = q;
    if (p < end && *p++ != '-') return std::nullopt;
    // The dash was consumed just above, so "S-1-5-" would otherwise end the loop and pass as
    // "S-1-5".
    if (p == end && end[-1] == '-') return std::nullopt;
  }
  // The first part is the authority, which has six bytes to fit in, so it must be below 2^48 and
  // is not counted as a sub-authority. "S-1-" alone leaves no parts and is refused here.
  if (parts.empty() || parts.size() - 1 > SID_MAX_SUB_AUTHORITIES || parts[0] >= (uint64_t{1} << 48))
    return std::nullopt;
  Sid s = makeSid(parts[0], {});
  s[1] = static_cast<uint8_t>(parts.size() - 1);
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i] > 0xFFFFFFFF) return std::nullopt;
    uint32_t v = static_cast<uint32_t>(parts[i]);
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    s.insert(s.end(), b, b + 4);
  }
  return s;
}

std::string sidText(std::span<const uint8_t> sid) {
  if (sid.size() < 8) return "";
  uint64_t authority = 0;
  for (int i = 0; i < 6; ++i) authority = authority << 8 | sid[2 + i];
  std::string out = "S-1-" + std::to_string(authority);
  // Stops at the stated count or at the last whole sub-authority in the span, whichever comes
  // first, so a cut-off SID gives shorter text.
  for (size_t i = 0; i < sid[1] && 8 + 4 * i + 4 <= sid.size(); ++i) {
    uint32_t v;
    std::memcpy(&v, &sid[8 + 4 * i], 4);
    out += "-" + std::to_string(v);
  }
  return out;
}

// Reads two bytes and knows no buffer length, so the caller must make sure the whole SID is there
// before using copySid on it.
bool validSid(const void* sid) {
  if (!sid) return false;
  auto* b = static_cast<const uint8_t*>(sid);
  return b[0] == 1 && b[1] <= SID_MAX_SUB_AUTHORITIES;
}

size_t sidSize(const void* sid) { return sidLength(static_cast<const uint8_t*>(sid)[1]); }

Sid copySid(const void* sid) {
  auto* b = static_cast<const uint8_t*>(sid);
  return Sid(b, b + sidSize(sid));
}

Sid userSid() { return userSidFor(geteuid()); }

Sid userSidFor(uid_t uid) {
  uint32_t rid = uid == 0 ? 500 : 1000 + static_cast<uint32_t>(uid);
  return makeSid(5, {21, 3623811015u, 3361044348u, 30300820u, rid});
}

std::vector<Group> tokenGroups() {
  bool admin = elevated();
  std::vector<Group> g{
      {makeSid(1, {0}), kUsual},                            // Everyone
      {makeSid(5, {32, 544}), admin ? kUsual | kOwner : kDenyOnly},  // Administrators
      {makeSid(5, {32, 545}), kUsual},                      // Users
      {makeSid(5, {4}), kUsual},                            // INTERACTIVE
      {makeSid(2, {1}), kUsual},                            // CONSOLE LOGON
      {makeSid(5, {11}), kUsual},                           // Authenticated Users
      {makeSid(5, {15}), kUsual},                           // This Organization
      {makeSid(5, {5, 0, 184231}), kUsual | kLogonId},      // the logon session
      {makeSid(2, {0}), kUsual},                            // LOCAL
  };
  std::lock_guard lock(mu);
  g.insert(g.end(), extraGroups().begin(), extraGroups().end());
  return g;
}

void addExtraGroup(Group group) {
  std::lock_guard lock(mu);
  extraGroups().push_back(std::move(group));
}

void clearExtraGroups() {
  std::lock_guard lock(mu);
  extraGroups().clear();
}

bool validSelfRelative(std::span<const uint8_t> sd) {
  if (sd.size() < sizeof(wtSecurityDescriptorRelative)) return false;
  wtSecurityDescriptorRelative h;
  std::memcpy(&h, sd.data(), sizeof h);
  if (h.Revision != SECURITY_DESCRIPTOR_REVISION || !(h.Control & SE_SELF_RELATIVE)) return false;
  std::span<const uint8_t> sid;
  if (h.Owner && !sidAt(sd, h.Owner, sid)) return false;
  if (h.Group && !sidAt(sd, h.Group, sid)) return false;
  // Only the bounds of each ACL are checked here; its entries are left to grants(). An offset of
  // zero means there is none.
  for (uint32_t off : {h.Sacl, h.Dacl}) {
    if (!off) continue;
    if (off + sizeof(wtAcl) > sd.size()) return false;
    wtAcl acl;
    std::memcpy(&acl, &sd[off], sizeof acl);
    if (acl.AclSize < sizeof(wtAcl) || off + acl.AclSize > sd.size()) return false;
  }
  return true;
}

bool grants(std::span<const uint8_t> sd, std::span<const uint8_t> user, std::span<const Sid> groups, uint32_t access) {
  if (!validSelfRelative(sd)) return false;
  wtSecurityDescriptorRelative h;
  std::memcpy(&h, sd.data(), sizeof h);
  if (!(h.Control & SE_DACL_PRESENT) || h.Dacl == 0) return true;  // no DACL, or a null one
  wtAcl acl;
  std::memcpy(&acl, &sd[h.Dacl], sizeof acl);
  auto aces = sd.subspan(h.Dacl, acl.AclSize);
  auto matches = [&](std::span<const uint8_t> sid) {
    if (sameSid(sid, user)) return true;
    for (const Sid& g : groups)
      if (sameSid(sid, g)) return true;
    return false;
  };
  // Order decides. For access 0x3, an allow of 0x1 leaves 0x2 open; a later deny of 0x1 then
  // changes nothing, a deny of 0x2 refuses, and an allow of 0x2 completes the request and ends the
  // walk.
  uint32_t granted = 0;
  size_t off = sizeof(wtAcl);
  for (uint16_t i = 0; i < acl.AceCount; ++i) {
    if (off + sizeof(wtAccessAce) > aces.size()) return false;
    wtAccessAce ace;
    std::memcpy(&ace, &aces[off], sizeof ace);
    // The minimum size keeps `off` moving forward; a size of zero would read the same entry again.
    if (ace.Header.AceSize < sizeof ace || off + ace.Header.AceSize > aces.size()) return false;
    std::span<const uint8_t> sid;
    bool known = ace.Header.AceType == ACCESS_ALLOWED_ACE_TYPE || ace.Header.AceType == ACCESS_DENIED_ACE_TYPE;
    // The SID follows the fixed part and must end within its own entry. Other entry types and SIDs
    // that don't match are stepped over.
    if (known && sidAt(aces.first(off + ace.Header.AceSize), off + sizeof ace, sid) && matches(sid)) {
      uint32_t bits = ace.Mask & access & ~granted;
      if (ace.Header.AceType == ACCESS_DENIED_ACE_TYPE && bits) return false;
      if (ace.Header.AceType == ACCESS_ALLOWED_ACE_TYPE) granted |= bits;
      if (granted == access) return true;
    }
    off += ace.Header.AceSize;
  }
  // Reached when the entries run out with bits still open; an empty DACL thus grants nothing.
  return false;
}

}  // namespace tv::sim::security
