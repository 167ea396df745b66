/*
 * Turns access lists and security descriptors from one form into another, with Descriptor and its
 * list of Ace as the form in the middle. parseSddl builds a Descriptor from SDDL text by cutting
 * it into parts and passing each down to the parsers for SIDs, entries, flags and rights.
 * selfRelative lays a Descriptor out as one block of bytes, and fromSelfRelative reads such a
 * block back through sidAt and readAcl. A parser that refuses its input hands an empty optional up
 * to its caller. writeAcl relies on a buffer sized with aclSize, and no state is kept between
 * calls.
 */
#include "sim/security/descriptor.h"

#include <charconv>
#include <cstring>
#include <string>

#include "firewall/security_types.h"
#include "sys/file_values.h"
#include "sys/winapi_types.h"

namespace tv::sim::security {
namespace {

using firewall::wtAccessAce;
using firewall::wtAcl;
using firewall::wtSecurityDescriptorRelative;


std::optional<Sid> sidAt(std::span<const uint8_t> sd, uint32_t off) {
  // Offset 0 means the part is absent and gives an empty SID; an empty optional is kept for a
  // malformed one.
  if (!off) return Sid();
  if (off + 8 > sd.size() || sd[off] != 1 || sd[off + 1] > firewall::SID_MAX_SUB_AUTHORITIES) return std::nullopt;
  size_t n = firewall::sidLength(sd[off + 1]);
  if (off + n > sd.size()) return std::nullopt;
  return Sid(sd.begin() + off, sd.begin() + off + n);
}

std::optional<Sid> sddlSid(std::string_view s) {
  if (s == "SY") return localSystemSid();
  if (s == "BA") return administratorsSid();
  if (s == "BU") return parseSid("S-1-5-32-545");
  if (s == "WD") return parseSid("S-1-1-0");
  if (s == "AU") return parseSid("S-1-5-11");
  if (s == "OW") return parseSid("S-1-3-4");
  if (s == "CO") return parseSid("S-1-3-0");
  return parseSid(s);
}

std::optional<uint32_t> sddlRights(std::string_view s) {
  if (s.starts_with("0x") || s.starts_with("0X")) {
    uint32_t v = 0;
    // from_chars takes no 0x prefix, hence the + 2. It must use up the whole text, so "0x", "0x1G"
    // and a value over 32 bits fail.
    auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  }
  // Letter rights come in pairs that are combined: "FRFX" is read plus execute. Empty rights are
  // refused, while sddlAceFlags takes empty text as no flags.
  if (s.empty() || s.size() % 2) return std::nullopt;
  uint32_t mask = 0;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto r = s.substr(i, 2);
    if (r == "FA") mask |= sys::kFileAllAccess;
    else if (r == "FR") mask |= sys::kFileGenericRead;
    else if (r == "FW") mask |= sys::kFileGenericWrite;
    else if (r == "FX") mask |= sys::kFileGenericExecute;
    else if (r == "GA") mask |= sys::kGenericAll;
    else if (r == "GR") mask |= sys::kGenericRead;
    else if (r == "GW") mask |= sys::kGenericWrite;
    else if (r == "GX") mask |= sys::kGenericExecute;
    else return std::nullopt;
  }
  return mask;
}

std::optional<uint8_t> sddlAceFlags(std::string_view s) {
  uint8_t flags = 0;
  if (s.size() % 2) return std::nullopt;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto f = s.substr(i, 2);
    if (f == "OI") flags |= sys::kObjectInheritAce;
    else if (f == "CI") flags |= sys::kContainerInheritAce;
    else if (f == "NP") flags |= 0x4;  // NO_PROPAGATE_INHERIT_ACE
    else if (f == "IO") flags |= sys::kInheritOnlyAce;
    else if (f == "ID") flags |= sys::kInheritedAce;
    else return std::nullopt;
  }
  return flags;
}

// "(A;OICI;FA;;;SY)" without its parentheses.
std::optional<Ace> sddlAce(std::string_view s) {
  std::vector<std::string_view> f;
  size_t start = 0;
  // Runs one past the end so that the last field, which no semicolon follows, is added too.
  // "A;OICI;FA;;;SY" gives A, OICI, FA, two empty fields and SY.
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == ';') {
      f.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  if (f.size() != 6 || !f[3].empty() || !f[4].empty()) return std::nullopt;
  Ace ace;
  if (f[0] == "A") ace.type = firewall::ACCESS_ALLOWED_ACE_TYPE;
  else if (f[0] == "D") ace.type = firewall::ACCESS_DENIED_ACE_TYPE;
  else return std::nullopt;
  auto flags = sddlAceFlags(f[1]);
  auto rights = sddlRights(f[2]);
  auto sid = sddlSid(f[5]);
  if (!flags || !rights || !sid) return std::nullopt;
  ace.flags = *flags;
  ace.mask = *rights;
  ace.sid = std::move(*sid);
  return ace;
}

}  // namespace

size_t aclSize(const std::vector<Ace>& aces) {
  size_t n = sizeof(wtAcl);
  for (auto& a : aces) n += sizeof(wtAccessAce) + a.sid.size();
  return n;
}

// The buffer must have room for aclSize(aces) bytes, and that total must fit the 16-bit size
// field, which setEntriesInAclW checks before it calls this.
void writeAcl(uint8_t* out, const std::vector<Ace>& aces) {
  wtAcl h{firewall::ACL_REVISION, 0, static_cast<uint16_t>(aclSize(aces)), static_cast<uint16_t>(aces.size()), 0};
  std::memcpy(out, &h, sizeof h);
  size_t off = sizeof h;
  for (auto& a : aces) {
    wtAccessAce ace{{a.type, a.flags, static_cast<uint16_t>(sizeof(wtAccessAce) + a.sid.size())}, a.mask};
    std::memcpy(out + off, &ace, sizeof ace);
    std::memcpy(out + off + sizeof ace, a.sid.data(), a.sid.size());
    off += ace.Header.AceSize;
  }
}

Sid localSystemSid() { return *parseSid("S-1-5-18"); }
Sid administratorsSid() { return *parseSid("S-1-5-32-544"); }

uint32_t mapGenericFile(uint32_t mask) {
  // The generic bits are taken out and replaced by the file rights they stand for; other bits pass
  // through, so kGenericRead | 0x2 gives kFileGenericRead | 0x2.
  uint32_t out = mask & ~(sys::kGenericRead | sys::kGenericWrite | sys::kGenericExecute | sys::kGenericAll);
  if (mask & sys::kGenericRead) out |= sys::kFileGenericRead;
  if (mask & sys::kGenericWrite) out |= sys::kFileGenericWrite;
  if (mask & sys::kGenericExecute) out |= sys::kFileGenericExecute;
  if (mask & sys::kGenericAll) out |= sys::kFileAllAccess;
  return out;
}

std::vector<uint8_t> selfRelative(const Descriptor& d) {
  bool dacl = d.control & firewall::SE_DACL_PRESENT;
  // Has to match what is written below byte for byte. With a 28-byte DACL, a 12-byte owner and a
  // 16-byte group it is 20 + 56 = 76, and the offsets are 20, 48 and 60.
  size_t total = sizeof(wtSecurityDescriptorRelative) + (dacl ? aclSize(d.dacl) : 0) + d.owner.size() + d.group.size();
  std::vector<uint8_t> out(total);
  wtSecurityDescriptorRelative h{firewall::SECURITY_DESCRIPTOR_REVISION, 0,
                                 static_cast<uint16_t>(d.control | firewall::SE_SELF_RELATIVE), 0, 0, 0, 0};
  uint32_t off = sizeof h;
  if (dacl) {
    writeAcl(&out[off], d.dacl);
    h.Dacl = off;
    off += static_cast<uint32_t>(aclSize(d.dacl));
  }
  if (!d.owner.empty()) {
    std::memcpy(&out[off], d.owner.data(), d.owner.size());
    h.Owner = off;
    off += static_cast<uint32_t>(d.owner.size());
  }
  if (!d.group.empty()) {
    std::memcpy(&out[off], d.group.data(), d.group.size());
    h.Group = off;
  }
  std::memcpy(out.data(), &h, sizeof h);
  return out;
}

std::optional<std::vector<Ace>> readAcl(const uint8_t* base) {
  std::vector<Ace> out;
  if (!base) return out;
  wtAcl acl;
  std::memcpy(&acl, base, sizeof acl);
  size_t off = sizeof(wtAcl);
  for (uint16_t i = 0; i < acl.AceCount; ++i) {
    wtAccessAce ace;
    // No length comes with base: the limit is the AclSize the list states, so the caller answers
    // for that many bytes being readable.
    if (off + sizeof ace > acl.AclSize) return std::nullopt;
    std::memcpy(&ace, base + off, sizeof ace);
    // An entry needs 8 bytes of header and mask plus at least the 8 fixed bytes of a SID, so that
    // validSid has a count to read; the minimum also makes every step move forward.
    if (ace.Header.AceSize < sizeof ace + 8 || off + ace.Header.AceSize > acl.AclSize) return std::nullopt;
    const uint8_t* sid = base + off + sizeof ace;
    if (!validSid(sid) || sizeof ace + sidSize(sid) > ace.Header.AceSize) return std::nullopt;
    out.push_back({ace.Header.AceType, ace.Header.AceFlags, ace.Mask, copySid(sid)});
    off += ace.Header.AceSize;
  }
  return out;
}

std::optional<Descriptor> fromSelfRelative(std::span<const uint8_t> sd) {
  if (!validSelfRelative(sd)) return std::nullopt;
  wtSecurityDescriptorRelative h;
  std::memcpy(&h, sd.data(), sizeof h);
  Descriptor d;
  // The bit describes the byte layout, not the content; selfRelative sets it again.
  d.control = h.Control & ~firewall::SE_SELF_RELATIVE;
  auto owner = sidAt(sd, h.Owner), group = sidAt(sd, h.Group);
  if (!owner || !group) return std::nullopt;
  d.owner = std::move(*owner);
  d.group = std::move(*group);
  if ((h.Control & firewall::SE_DACL_PRESENT) && h.Dacl) {
    auto aces = readAcl(sd.data() + h.Dacl);
    if (!aces) return std::nullopt;
    d.dacl = std::move(*aces);
  }
  return d;
}

std::optional<Descriptor> parseSddl(std::u16string_view wide) {
  std::string s;
  for (char16_t c : wide) {
    // Keeps the text to ASCII, so the narrowing cast below loses nothing. Spaces are dropped
    // everywhere, not just between parts.
    if (c > 0x7E) return std::nullopt;
    if (c != u' ') s += static_cast<char>(c);
  }
  Descriptor d;
  size_t i = 0;
  while (i < s.size()) {
    if (i + 2 > s.size() || s[i + 1] != ':') return std::nullopt;
    char part = s[i];
    i += 2;
    size_t end = s.find(':', i);
    end = end == std::string::npos ? s.size() : end - 1;  // the next part's letter
    std::string_view body(s.data() + i, end - i);
    i = end;
    if (part == 'O' || part == 'G') {
      auto sid = sddlSid(body);
      if (!sid) return std::nullopt;
      (part == 'O' ? d.owner : d.group) = std::move(*sid);
    } else if (part == 'D') {
      // Set before any entry is read, so "D:" alone gives a DACL that is present but empty, which
      // under Windows' rules grants nothing.
      d.control |= firewall::SE_DACL_PRESENT;
      size_t at = 0;
      // Flags stand before the first entry: "P" protects the DACL, and "AI" is accepted without
      // setting a bit.
      while (at < body.size() && body[at] != '(') {
        if (body.substr(at, 2) == "AI") at += 2;
        else if (body[at] == 'P') d.control |= sys::kSeDaclProtected, ++at;
        else return std::nullopt;
      }
      while (at < body.size()) {
        if (body[at] != '(') return std::nullopt;
        size_t close = body.find(')', at);
        if (close == std::string_view::npos) return std::nullopt;
        auto ace = sddlAce(body.substr(at + 1, close - at - 1));
        if (!ace) return std::nullopt;
        d.dacl.push_back(std::move(*ace));
        at = close + 1;
      }
    } else {
      return std::nullopt;
    }
  }
  return d;
}

}  // namespace tv::sim::security
