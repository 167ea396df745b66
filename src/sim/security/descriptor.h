// Security descriptors as the simulated file system keeps them: an owner,
// an optional group, the DACL's entries and its control bits, read from and
// written to the self-relative form, and read from the SDDL text the
// program gives ConvertStringSecurityDescriptorToSecurityDescriptorW.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "sim/security/security_model.h"

namespace tv::sim::security {

struct Ace {
  uint8_t type = 0;  // ACCESS_ALLOWED_ACE_TYPE or ACCESS_DENIED_ACE_TYPE
  uint8_t flags = 0;
  uint32_t mask = 0;
  Sid sid;
};

struct Descriptor {
  Sid owner;  // empty: none
  Sid group;
  uint16_t control = 0;  // SE_DACL_PRESENT, SE_DACL_PROTECTED, ...
  std::vector<Ace> dacl;
};

std::vector<uint8_t> selfRelative(const Descriptor& d);
// nullopt for a malformed descriptor; an absolute one is not read.
std::optional<Descriptor> fromSelfRelative(std::span<const uint8_t> sd);
// The entries of an ACL (none for a null one), or nullopt when it is malformed.
std::optional<std::vector<Ace>> readAcl(const uint8_t* acl);
// The ACL of `aces`, in that order: its size, and its bytes written to `out`.
size_t aclSize(const std::vector<Ace>& aces);
void writeAcl(uint8_t* out, const std::vector<Ace>& aces);

// The subset of SDDL the program writes: "O:", "G:" and "D:" with the flags
// "P" and "AI", and entries "(A|D;flags;rights;;;sid)" with the flags OI, CI,
// NP, IO and ID, the rights FA, FR, FW, FX, GA, GR, GW, GX or a number, and
// the SIDs SY, BA, BU, WD, AU, OW, CO or "S-1-...". nullopt otherwise.
std::optional<Descriptor> parseSddl(std::u16string_view text);

// Generic rights in an access mask mapped to the file object's specific ones.
uint32_t mapGenericFile(uint32_t mask);

Sid localSystemSid();
Sid administratorsSid();

}  // namespace tv::sim::security
