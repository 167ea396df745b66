// The security model behind the simulated advapi32 and filtering engine:
// SIDs as bytes, the current token's user and groups, and the access check
// of a self-relative security descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tv::sim::security {

using Sid = std::vector<uint8_t>;

// "S-1-5-32-544" and back; nullopt for malformed text.
std::optional<Sid> parseSid(std::string_view text);
std::string sidText(std::span<const uint8_t> sid);

// Revision 1 with at most 15 sub-authorities.
bool validSid(const void* sid);
// The size of a valid SID from its header.
size_t sidSize(const void* sid);
Sid copySid(const void* sid);

struct Group {
  Sid sid;
  uint32_t attributes;
};

// The user of the process: S-1-5-21-<machine>-<rid>, the RID 500 for root
// (the built-in administrator), else 1000 plus the effective user id.
Sid userSid();
// The same for the Linux user `uid` (a file's owner).
Sid userSidFor(uid_t uid);
// The token's groups: the usual logon groups, Administrators as owner when
// elevated (deny-only otherwise), and the groups added by tests.
std::vector<Group> tokenGroups();
void addExtraGroup(Group group);
void clearExtraGroups();

// Whether a self-relative descriptor grants all of `access` to the user or
// one of the enabled groups: a missing or null DACL grants everything, a
// denying entry that matches wins over later grants, nothing else is granted.
// A malformed descriptor grants nothing.
bool grants(std::span<const uint8_t> selfRelative, std::span<const uint8_t> user, std::span<const Sid> groups,
            uint32_t access);
// Whether `sd` is a well-formed self-relative descriptor of `size` bytes.
bool validSelfRelative(std::span<const uint8_t> sd);

}  // namespace tv::sim::security
