// fwpuclnt.dll: the filtering engine's client functions over the simulated
// engine. Records are read here and copied into the engine's own values;
// the engine's memory (application identifiers) is tracked until
// FwpmFreeMemory0. Also installs the two helpers the kill switch needs from
// other libraries: kernel32's GetModuleFileNameW and ole32's CoCreateGuid.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "firewall/ids.h"
#include "firewall/types.h"
#include "sim/base/lasterror.h"
#include "sim/faults.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/security/security_model.h"
#include "sim/wfp/wfp_engine.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim::wfp {
namespace {

using namespace tv::firewall;

// ---- the engine's memory handed out -------------------------------------------

struct Calls {
  // Held only around insert, erase and size; allocating and freeing happen outside it.
  std::mutex mu;
  // Start addresses of the blocks handed out and not yet given back. An address missing here is
  // never passed to free.
  std::set<void*> memory;
};

Calls& calls() {
  static Calls c;
  return c;
}

// ---- reading the callers' records ------------------------------------------------

std::string text(const char16_t* s) {
  // A null string reads as empty, so an optional description may be null. Names must not be, and
  // the add functions check them before calling this.
  if (!s) return {};
  size_t n = 0;
  while (s[n]) ++n;
  return utf8::fromUtf16(std::u16string_view(s, n));
}

// Copies a value out of the caller's memory; 0 or the engine's code.
uint32_t readValue(const wtFwpValue0& in, Value& out) {
  // Set before any check, so a failed read leaves `out` half filled and the caller must drop it.
  out.type = in._type;
  // The field holds either the number itself or the bits of a pointer, depending on the type. For
  // the small integer types `p` is meaningless and is not read.
  const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(in.value));
  switch (in._type) {
    case FWP_EMPTY: return 0;
    // Only the low bits belong to the type: 0x1234 given as FWP_UINT8 becomes 0x34.
    case FWP_UINT8: out.integer = in.value & 0xFF; return 0;
    case FWP_UINT16: out.integer = in.value & 0xFFFF; return 0;
    case FWP_UINT32: out.integer = in.value & 0xFFFFFFFF; return 0;
    // Unlike the narrower integers, this one is passed by pointer.
    case FWP_UINT64:
      if (!p) return FWP_E_NULL_POINTER;
      std::memcpy(&out.integer, p, 8);
      return 0;
    case FWP_BYTE_ARRAY16_TYPE:
      if (!p) return FWP_E_NULL_POINTER;
      out.bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + 16);
      return 0;
    case FWP_BYTE_BLOB_TYPE:
    case FWP_SECURITY_DESCRIPTOR_TYPE: {
      if (!p) return FWP_E_NULL_POINTER;
      wtFwpByteBlob blob;
      std::memcpy(&blob, p, sizeof blob);
      // An empty blob may have null data and gives empty bytes; a size without data is refused
      // before it is read.
      if (blob.size && !blob.data) return FWP_E_NULL_POINTER;
      out.bytes.assign(blob.data, blob.data + blob.size);
      return 0;
    }
    case FWP_V4_ADDR_MASK: {
      if (!p) return FWP_E_NULL_POINTER;
      wtFwpV4AddrAndMask m;
      std::memcpy(&m, p, sizeof m);
      out.integer = uint64_t{m.addr} << 32 | m.mask;
      return 0;
    }
    case FWP_V6_ADDR_MASK:
      if (!p) return FWP_E_NULL_POINTER;
      // prefixMatch takes only 17 bytes, the address and then the prefix length; with another size
      // the condition would never match.
      out.bytes.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + sizeof(wtFwpV6AddrAndMask));
      return 0;
  }
  return FWP_E_TYPE_MISMATCH;
}

// ---- fwpuclnt.dll ------------------------------------------------------------------

uint32_t fwpmEngineOpen0(const char16_t* serverName, uint32_t authnService, void* /*authIdentity*/,
                         const wtFwpmSession0* session, uintptr_t* engineHandle) {
  // openEngine writes through the handle pointer without a check of its own.
  if (!engineHandle) return ERROR_INVALID_PARAMETER;
  if (serverName) return ERROR_NOT_SUPPORTED;  // only the local engine
  if (authnService != RPC_C_AUTHN_WINNT && authnService != 0xFFFFFFFF) return RPC_S_UNKNOWN_AUTHN_SERVICE;
  SessionOptions o;
  if (session) {
    if (session->flags & ~uint32_t{0x3}) return FWP_E_INVALID_FLAGS;  // DYNAMIC and RESERVED
    o.dynamic = session->flags & FWPM_SESSION_FLAG_DYNAMIC;
    // Passed on unchanged, 0 included: acquireLock reads 0 as its default wait of 15000 ms, not as
    // no wait.
    o.txnWaitMs = session->txnWaitTimeoutInMSec;
  }
  return openEngine(o, engineHandle);
}

// Handle numbers only grow, so a closed handle is not reused and closing it again gives
// ERROR_INVALID_HANDLE.
uint32_t fwpmEngineClose0(uintptr_t engine) {
  return closeEngine(engine);
}

uint32_t fwpmTransactionBegin0(uintptr_t engine, uint32_t flags) {
  return beginTransaction(engine, flags);
}

// The adds are already in the engine's lists; committing forgets the undo list and frees the lock
// for waiting sessions.
uint32_t fwpmTransactionCommit0(uintptr_t engine) {
  return commitTransaction(engine);
}

// Takes the transaction's adds out again, newest first, and then frees the lock.
uint32_t fwpmTransactionAbort0(uintptr_t engine) {
  return abortTransaction(engine);
}

uint32_t fwpmProviderAdd0(uintptr_t engine, const wtFwpmProvider0* provider, void* /*sd*/) {
  if (!provider) return FWP_E_NULL_POINTER;
  if (!provider->displayData.name) return FWP_E_NULL_DISPLAY_NAME;
  Provider p{provider->providerKey, text(provider->displayData.name), text(provider->displayData.description),
             provider->flags};
  return addProvider(engine, std::move(p));
}

uint32_t fwpmSubLayerAdd0(uintptr_t engine, const wtFwpmSublayer0* sublayer, void* /*sd*/) {
  if (!sublayer) return FWP_E_NULL_POINTER;
  if (!sublayer->displayData.name) return FWP_E_NULL_DISPLAY_NAME;
  Sublayer s{sublayer->subLayerKey, text(sublayer->displayData.name), text(sublayer->displayData.description),
             sublayer->flags, std::nullopt, sublayer->weight};
  // Optional, but a key given here must name a provider already added, so providers go in before
  // their sublayers and filters.
  if (sublayer->providerKey) s.provider = *sublayer->providerKey;
  return addSublayer(engine, std::move(s));
}

uint32_t fwpmFilterAdd0(uintptr_t engine, const wtFwpmFilter0* filter, void* /*sd*/, uint64_t* id) {
  if (!filter) return FWP_E_NULL_POINTER;
  if (!filter->displayData.name) return FWP_E_NULL_DISPLAY_NAME;
  // Zero conditions with a null array is valid and makes a filter that matches every connection at
  // its layer.
  if (filter->numFilterConditions && !filter->filterCondition) return FWP_E_NULL_POINTER;
  // The braces matter: effectiveWeight has no initialiser of its own and stays 0 until addFilter
  // computes it.
  Filter f{};
  f.key = filter->filterKey;
  f.name = text(filter->displayData.name);
  f.description = text(filter->displayData.description);
  f.flags = filter->flags;
  if (filter->providerKey) f.provider = *filter->providerKey;
  f.layer = filter->layerKey;
  f.sublayer = filter->subLayerKey;
  // Only a type that readValue does not know is renamed here. One it can read but that is no
  // weight, such as FWP_UINT16, gets the same code later from addFilter.
  if (uint32_t code = readValue(filter->weight, f.weight))
    return code == FWP_E_TYPE_MISMATCH ? FWP_E_INVALID_WEIGHT : code;
  f.action = filter->action._type;
  for (uint32_t i = 0; i < filter->numFilterConditions; ++i) {
    const wtFwpmFilterCondition0& in = filter->filterCondition[i];
    Condition c{in.fieldKey, in.matchType, {}};
    // Returns before the engine is called, so a bad condition adds nothing.
    if (uint32_t code = readValue(in.conditionValue, c.value)) return code;
    // The caller's order must be kept, because neighbours on one field are alternatives. Remote
    // port 53, remote port 443, protocol 17 means either port with that protocol; with the
    // protocol in the middle both ports would be required and nothing would match.
    f.conditions.push_back(std::move(c));
  }
  return addFilter(engine, std::move(f), id);
}

// The NT path of the file, lower-cased, as UTF-16 with its terminator:
// "\device\harddiskvolume1\..." for "/..." or "C:\...".
std::u16string appIdText(std::string_view path) {
  std::string p(path);
  // "C:\Tv\A.exe" loses its drive here and ends as "\device\harddiskvolume1\tv\a.exe".
  if (p.size() >= 2 && p[1] == ':') p.erase(0, 2);
  std::replace(p.begin(), p.end(), '/', '\\');
  if (p.empty() || p[0] != '\\') p.insert(p.begin(), '\\');
  // Folds ASCII letters only; other letters keep their case and so still tell two paths apart.
  for (char& ch : p)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  std::u16string out = utf8::toUtf16("\\device\\harddiskvolume1" + p);
  // The terminator is part of the identifier. classify compares the bytes exactly, so an
  // identifier built without it would not match.
  out.push_back(0);
  return out;
}

uint32_t fwpmGetAppIdFromFileName0(const char16_t* fileName, wtFwpByteBlob** appId) {
  if (!fileName || !appId) return ERROR_INVALID_PARAMETER;
  *appId = nullptr;
  std::string path = text(fileName);
  struct stat st {};
  // The path is looked up as given, before any rewriting, so the file must exist under that very
  // spelling.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  std::u16string id = appIdText(path);
  size_t bytes = id.size() * sizeof(char16_t);
  // One block: the blob record, then its data.
  auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(wtFwpByteBlob) + bytes));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  auto* blob = reinterpret_cast<wtFwpByteBlob*>(block);
  blob->size = static_cast<uint32_t>(bytes);
  // Points into the same block, so one free releases record and data; the data must not be freed
  // alone.
  blob->data = block + sizeof(wtFwpByteBlob);
  std::memcpy(blob->data, id.data(), bytes);
  {
    std::lock_guard lock(calls().mu);
    // The blob starts where the block does, so the pointer the caller gives back is the one stored
    // here.
    calls().memory.insert(block);
  }
  *appId = blob;
  return 0;
}

// Frees what the engine allocated and clears the pointer; other pointers
// are left alone.
void fwpmFreeMemory0(void** p) {
  if (!p || !*p) return;
  {
    std::lock_guard lock(calls().mu);
    // The erase decides who frees: of two threads passing the same block, only one gets past this
    // line.
    if (!calls().memory.erase(*p)) return;
  }
  std::free(*p);
  *p = nullptr;
}

// ---- kernel32 and ole32 helpers -------------------------------------------------

// The running executable's path; on a short buffer the text is cut, the
// size returned and ERROR_INSUFFICIENT_BUFFER set.
uint32_t getModuleFileNameW(void* module, char16_t* buf, uint32_t size) {
  // Only a null module, meaning the running program, is supported.
  if (module) {
    setLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char path[PATH_MAX];
  // readlink adds no terminator, so the length it returns is used below.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    setLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::u16string w = utf8::toUtf16(std::string_view(path, static_cast<size_t>(n)));
  // Must come before the copy below, where a size of 0 would make `size - 1` wrap round.
  if (size == 0 || !buf) {
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equal counts as short, since the terminator needs a place: 10 units need a size of 11. With
  // size 10, 9 units and the terminator are written and 10 is returned.
  if (w.size() >= size) {
    std::memcpy(buf, w.data(), (size - 1) * sizeof(char16_t));
    buf[size - 1] = 0;
    setLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buf, w.data(), w.size() * sizeof(char16_t));
  buf[w.size()] = 0;
  setLastError(ERROR_SUCCESS);
  // The length without the terminator, hence always below `size`, which tells success from a cut
  // text.
  return static_cast<uint32_t>(w.size());
}

int32_t coCreateGuid(Guid* g) {
  if (!g) return static_cast<int32_t>(0x80070057);  // E_INVALIDARG
  *g = newGuid();
  return 0;
}

}  // namespace

// ---- controls ------------------------------------------------------------------------

size_t liveAllocations() {
  std::lock_guard lock(calls().mu);
  return calls().memory.size();
}

void failCall(std::string_view proc, unsigned nth, uint32_t code) {
  faults::failCall(proc, nth, faults::failureOf(proc, code));
}

unsigned callCount(std::string_view proc) { return faults::callCount(proc); }

// Blocks handed out stay tracked and can still be freed, so liveAllocations is not brought to zero
// by this.
void reset() {
  resetEngine();
  faults::reset();
  security::clearExtraGroups();
}

Bytes appIdForPath(std::string_view path) {
  std::u16string id = appIdText(path);
  auto* b = reinterpret_cast<const uint8_t*>(id.data());
  // Counts bytes, not UTF-16 units, terminator included, to equal the blob
  // fwpmGetAppIdFromFileName0 returns.
  return Bytes(b, b + id.size() * sizeof(char16_t));
}

Bytes userSid() { return security::userSid(); }

std::vector<Bytes> userGroups() {
  std::vector<Bytes> out;
  // Groups without the enabled bit are left out, so a descriptor that grants only to them does not
  // match.
  for (auto& g : security::tokenGroups())
    if (g.attributes & 0x4) out.push_back(g.sid);  // SE_GROUP_ENABLED
  return out;
}

void addTokenGroup(std::string_view sid, uint32_t attributes) {
  // A text that does not parse as a SID is ignored without an error.
  if (auto s = security::parseSid(sid)) security::addExtraGroup({*s, attributes});
}

}  // namespace tv::sim::wfp

namespace tv::sim {

void installFwpuclnt() {
  using namespace wfp;
  // Each entry ties an exported name to its function above; a new function needs its own entry
  // here.
  installProcs("fwpuclnt.dll", {
                                   entry<"FwpmEngineOpen0", &fwpmEngineOpen0>(),
                                   entry<"FwpmEngineClose0", &fwpmEngineClose0>(),
                                   entry<"FwpmTransactionBegin0", &fwpmTransactionBegin0>(),
                                   entry<"FwpmTransactionCommit0", &fwpmTransactionCommit0>(),
                                   entry<"FwpmTransactionAbort0", &fwpmTransactionAbort0>(),
                                   entry<"FwpmProviderAdd0", &fwpmProviderAdd0>(),
                                   entry<"FwpmSubLayerAdd0", &fwpmSubLayerAdd0>(),
                                   entry<"FwpmFilterAdd0", &fwpmFilterAdd0>(),
                                   entry<"FwpmGetAppIdFromFileName0", &fwpmGetAppIdFromFileName0>(),
                                   entry<"FwpmFreeMemory0", &fwpmFreeMemory0>(),
                               });
  addProcs("kernel32.dll", {entry<"GetModuleFileNameW", &getModuleFileNameW>()});
  addProcs("ole32.dll", {entry<"CoCreateGuid", &coCreateGuid>()});
}

}  // namespace tv::sim
