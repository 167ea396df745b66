// Test controls of the simulated filtering engine (fwpuclnt.dll): what is
// installed, calls that fail, the end of the process, and `classify`, which
// decides one connection by the installed filters.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/guid.h"

namespace tv::sim::wfp {

using Bytes = std::vector<uint8_t>;

// A value as the engine keeps it, copied out of the caller's memory.
// Integers (FWP_UINT8 to FWP_UINT64) sit in `integer`; FWP_V4_ADDR_MASK holds
// the address in the high and the mask in the low 32 bits of `integer`;
// byte arrays, blobs and security descriptors are in `bytes`, and
// FWP_V6_ADDR_MASK is the 16 address bytes followed by the prefix length.
struct Value {
  uint32_t type = 0;
  uint64_t integer = 0;
  Bytes bytes;
};

struct Condition {
  Guid field{};
  uint32_t match = 0;
  Value value;
};

struct Provider {
  Guid key{};
  std::string name, description;
  uint32_t flags = 0;
};

struct Sublayer {
  Guid key{};
  std::string name, description;
  uint32_t flags = 0;
  std::optional<Guid> provider;
  uint16_t weight = 0;
};

struct Filter {
  Guid key{};
  uint64_t id = 0;
  std::string name, description;
  uint32_t flags = 0;
  std::optional<Guid> provider;
  Guid layer{}, sublayer{};
  Value weight;              // as given
  uint64_t effectiveWeight;  // the range in the top 4 bits, the engine's order below
  std::vector<Condition> conditions;
  uint32_t action = 0;
};

// Every object installed, in the order added.
struct Objects {
  std::vector<Provider> providers;
  std::vector<Sublayer> sublayers;
  std::vector<Filter> filters;
};
Objects objects();
size_t openSessions();
// Blocks the engine handed out (application identifiers) and not yet given
// back with FwpmFreeMemory0.
size_t liveAllocations();

// The `nth` call of `proc` from now (1: the next one) returns `code` instead
// of doing anything. Several may be armed at once.
void failCall(std::string_view proc, unsigned nth, uint32_t code);
// Calls of `proc` since the last reset.
unsigned callCount(std::string_view proc);
// Called on the calling thread each time a session is about to wait for
// the transaction lock another session holds, so that a test knows a call
// blocks; the engine's own lock is not held during the call. Empty: none.
void onLockWait(std::function<void()> hook);
// Closes every session, removes every object, disarms failures, clears the
// counts, the lock-wait hook and the token groups added below.
void reset();
// The process ends: the engine closes its sessions, and with the dynamic
// ones their objects go. Handles the process held are invalid afterwards.
void endProcess();

// ---- classify -------------------------------------------------------------------
// One connection at one of the four ALE authorisation layers. Addresses are
// 4 bytes at the IPv4 layers and 16 at the IPv6 ones. For ICMP the local
// port carries the type and the remote port the code, as in the engine.
struct Connection {
  Guid layer{};
  Bytes localAddress, remoteAddress;
  uint16_t localPort = 0, remotePort = 0;
  uint8_t protocol = 0;
  uint64_t interfaceLuid = 0;  // its top 16 bits are the interface type
  Bytes appId;                // FwpmGetAppIdFromFileName0's identifier
  Bytes user;                 // the SID of the connection's user
  std::vector<Bytes> groups;  // its enabled groups
  uint32_t flags = 0;         // FWP_CONDITION_FLAG_*
};

enum class Action { Permit, Block };
struct Decision {
  Action action = Action::Permit;
  std::optional<Guid> filter;  // none: no filter decided, permitted by default
  std::string filterName;
};
Decision classify(const Connection& c);

// The identifier FwpmGetAppIdFromFileName0 gives a path (the file need not
// exist).
Bytes appIdForPath(std::string_view path);
// The token's user and its enabled groups.
Bytes userSid();
std::vector<Bytes> userGroups();
// Adds a group ("S-1-5-80-...") with these attributes to the token.
void addTokenGroup(std::string_view sid, uint32_t attributes);

}  // namespace tv::sim::wfp
