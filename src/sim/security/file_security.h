// The security of the simulated file system: each file or folder that was
// given a descriptor (created with one, or changed by SetSecurityInfo) has a
// record under the sim root, keyed by its device and inode so that it
// follows renames as NTFS's does. Without a record an entry has the Linux
// owner's SID as owner and inherits from its folder, up to the first
// folder with a record; where none has one, the DACL is what a user
// profile's files get (the user, SYSTEM and Administrators, full control).
//
// Not modelled: the sharing of objects held by other processes, auditing,
// privileges (backup, restore, take ownership); where the file system keeps
// no birth time, an inode reused after a deletion outside the simulation
// finds the old record (each test has a root of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "sim/security/descriptor.h"

namespace tv::sim::security {

// The descriptor in force for the entry at `path` (already lstat'ed or
// stat'ed into `st`).
Descriptor effectiveDescriptor(const std::string& path, const struct stat& st);
// The record of the entry at `path`, replaced; or removed.
void setRecord(const std::string& path, const struct stat& st, const Descriptor& d);
// What removes the record once the entry is gone (its key needs the entry).
std::function<void()> recordDropper(const std::string& path, const struct stat& st);

// What the current token may do to an entry with this descriptor: the
// enabled SIDs' grants, and READ_CONTROL and WRITE_DAC for its owner.
bool tokenGrants(const Descriptor& d, uint32_t access);

// The descriptor of a new entry in a folder whose descriptor is `parent`:
// owner and DACL from `requested` when it has them, else the token's
// default owner and the folder's inheritable entries. ERROR_INVALID_OWNER
// when the owner asked for is one the token cannot assign; 0 on success.
uint32_t newDescriptor(const Descriptor* requested, const Descriptor& parent, bool folder, Descriptor& out);

// Whether the current token may make `sid` an owner (its user, or a group it
// holds with SE_GROUP_OWNER).
bool tokenMayOwn(const Sid& sid);

}  // namespace tv::sim::security
