// The simulated filtering engine and its `classify`.
//
// The rules of the model (from the platform's published arbitration and
// weight documentation):
//  1. Sessions. A dynamic session's providers, sublayers and filters are
//     deleted when it closes, or when the process ends. Objects of other
//     sessions stay until reset.
//  2. Transactions. One engine-wide transaction lock: a session's explicit
//     transaction holds it from begin to commit or abort; another session's
//     begin or add waits for it (no limit for INFINITE, else the session's
//     wait, then FWP_E_TIMEOUT). An add outside an explicit transaction is
//     its own implicit one. Abort, and closing a session mid-transaction,
//     undo every add of the transaction.
//  3. Objects. Added values are copied, never referenced. A zero key gets a
//     new GUID; an existing key is FWP_E_ALREADY_EXISTS; an unknown provider
//     or sublayer is FWP_E_PROVIDER_NOT_FOUND / FWP_E_SUBLAYER_NOT_FOUND.
//     Adding needs an elevated caller (ERROR_ACCESS_DENIED otherwise).
//     Persistent objects are refused in dynamic sessions.
//  4. Layers and fields. Only the four ALE authorisation layers exist in the
//     model. Each field takes fixed value types (addresses as FWP_UINT32 or
//     FWP_V4_ADDR_MASK at IPv4 layers, FWP_BYTE_ARRAY16_TYPE or
//     FWP_V6_ADDR_MASK at IPv6 layers); anything else is FWP_E_TYPE_MISMATCH.
//     FLAGS_* match types apply to the flags field only.
//  5. Weights. FWP_UINT8 0-15 is a range: the top four bits of the 64-bit
//     weight. Within a range the model orders by more conditions first, then
//     by age (older first); the documentation gives no rule, so tests must
//     not rely on it. FWP_UINT64 is taken as is, FWP_EMPTY is range 0.
//  6. Matching. Consecutive conditions on the same field are alternatives;
//     groups on different fields must all match; no conditions matches all.
//     The user condition matches when the descriptor grants
//     FWP_ACTRL_MATCH_FILTER to the connection's user or one of its groups.
//     Disabled filters never match.
//  7. Arbitration. Sublayers are evaluated from the highest weight down
//     (equal weights: the older first). In each, the highest-weight matching
//     filter gives that sublayer's action. The engine keeps the current
//     action and the override right: a sublayer's action replaces the
//     current one only while the right is set. A block clears the right (a
//     static block is hard); a permit keeps it (soft) unless its filter has
//     FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT (hard).
//  8. Callouts, soft blocks and vetoes do not exist in the model.
//  9. When no filter in any sublayer matches, the connection is permitted.
//     The documentation does not say; this is the model's assumption.
#include "sim/wfp/wfp_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "firewall/ids.h"
#include "firewall/types.h"
#include "sim/base/host.h"
#include "sim/security/security_model.h"
#include "sys/winerror.h"

namespace tv::sim::wfp {
namespace {

using namespace tv::firewall;

constexpr uint32_t kPersistent = 0x1;  // the same bit for providers, sublayers and filters
constexpr uint32_t kFilterDisabled = 0x20;
constexpr uint32_t kFilterKnownFlags = 0x7F;
constexpr uint32_t kMatchFlagsAnySet = 7, kMatchFlagsNoneSet = 8;
constexpr uint32_t kDefaultWaitMs = 15000;

enum class Kind { Provider, Sublayer, Filter };
struct Undo {
  Kind kind;
  Guid key;
};

struct Session {
  uint64_t id;
  SessionOptions options;
  bool inTransaction = false;
  std::vector<Undo> undo;
};

template <class T>
struct Owned {
  T rec;
  uint64_t session;
  uint64_t seq;
};

struct Engine {
  std::mutex mu;
  std::condition_variable lockFreed;
  std::map<uintptr_t, Session> sessions;
  uintptr_t nextHandle = 0x7F00;
  uint64_t nextSession = 1, nextSeq = 1, nextFilterId = 0x10000;
  std::optional<uint64_t> lockOwner;  // the session holding the transaction lock
  std::function<void()> lockWaitHook;  // a test's, called before a session waits
  std::vector<Owned<Provider>> providers;
  std::vector<Owned<Sublayer>> sublayers;
  std::vector<Owned<Filter>> filters;
};

Engine& engine() {
  static Engine e;
  return e;
}

template <class T>
auto findKey(std::vector<Owned<T>>& v, const Guid& key) {
  return std::find_if(v.begin(), v.end(), [&](const Owned<T>& o) { return o.rec.key == key; });
}

template <class T>
void eraseKey(std::vector<Owned<T>>& v, const Guid& key) {
  if (auto it = findKey(v, key); it != v.end()) v.erase(it);
}

void removeOwned(Engine& e, uint64_t session) {
  auto of = [session](const auto& o) { return o.session == session; };
  std::erase_if(e.filters, of);
  std::erase_if(e.sublayers, of);
  std::erase_if(e.providers, of);
}

void rollBack(Engine& e, Session& s) {
  for (auto it = s.undo.rbegin(); it != s.undo.rend(); ++it) {
    switch (it->kind) {
      case Kind::Provider: eraseKey(e.providers, it->key); break;
      case Kind::Sublayer: eraseKey(e.sublayers, it->key); break;
      case Kind::Filter: eraseKey(e.filters, it->key); break;
    }
  }
  s.undo.clear();
}

void releaseLock(Engine& e, Session& s) {
  s.inTransaction = false;
  s.undo.clear();
  if (e.lockOwner == s.id) {
    e.lockOwner.reset();
    e.lockFreed.notify_all();
  }
}

// Waits for the transaction lock as the session's options allow. The
// session may go while the test's hook runs: only its id is used after.
uint32_t acquireLock(Engine& e, Session& s, std::unique_lock<std::mutex>& lock) {
  const uint64_t id = s.id;
  if (e.lockOwner == id) return 0;
  auto free = [&] { return !e.lockOwner; };
  uint32_t wait = s.options.txnWaitMs ? s.options.txnWaitMs : kDefaultWaitMs;
  if (!free() && e.lockWaitHook) {
    auto hook = e.lockWaitHook;
    lock.unlock();
    hook();
    lock.lock();
  }
  if (wait == INFINITE_WAIT)
    e.lockFreed.wait(lock, free);
  else if (!e.lockFreed.wait_for(lock, std::chrono::milliseconds(wait), free))
    return FWP_E_TIMEOUT;
  e.lockOwner = id;
  return 0;
}

bool knownLayer(const Guid& l) {
  return l == FWPM_LAYER_ALE_AUTH_CONNECT_V4 || l == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 ||
         l == FWPM_LAYER_ALE_AUTH_CONNECT_V6 || l == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
}
bool v4Layer(const Guid& l) { return l == FWPM_LAYER_ALE_AUTH_CONNECT_V4 || l == FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4; }

bool isAddress(const Guid& f) { return f == FWPM_CONDITION_IP_LOCAL_ADDRESS || f == FWPM_CONDITION_IP_REMOTE_ADDRESS; }
bool isPort(const Guid& f) { return f == FWPM_CONDITION_IP_LOCAL_PORT || f == FWPM_CONDITION_IP_REMOTE_PORT; }

// 0, or why the condition cannot stand at this layer.
uint32_t checkCondition(const Guid& layer, const Condition& c) {
  const Guid& f = c.field;
  uint32_t t = c.value.type;
  bool ok;
  if (f == FWPM_CONDITION_ALE_APP_ID) ok = t == FWP_BYTE_BLOB_TYPE;
  else if (f == FWPM_CONDITION_ALE_USER_ID) ok = t == FWP_SECURITY_DESCRIPTOR_TYPE;
  else if (f == FWPM_CONDITION_FLAGS) ok = t == FWP_UINT32;
  else if (f == FWPM_CONDITION_IP_LOCAL_INTERFACE) ok = t == FWP_UINT64;
  else if (f == FWPM_CONDITION_INTERFACE_TYPE) ok = t == FWP_UINT32;
  else if (f == FWPM_CONDITION_IP_PROTOCOL) ok = t == FWP_UINT8;
  else if (isPort(f)) ok = t == FWP_UINT16;
  else if (isAddress(f))
    ok = v4Layer(layer) ? (t == FWP_UINT32 || t == FWP_V4_ADDR_MASK)
                        : (t == FWP_BYTE_ARRAY16_TYPE || t == FWP_V6_ADDR_MASK);
  else
    return FWP_E_CONDITION_NOT_FOUND;
  if (!ok) return FWP_E_TYPE_MISMATCH;
  bool flagsMatch = c.match == FWP_MATCH_FLAGS_ALL_SET || c.match == kMatchFlagsAnySet || c.match == kMatchFlagsNoneSet;
  if (flagsMatch && f != FWPM_CONDITION_FLAGS) return FWP_E_MATCH_TYPE_MISMATCH;
  if (!flagsMatch && c.match != FWP_MATCH_EQUAL) return FWP_E_MATCH_TYPE_MISMATCH;
  if (t == FWP_SECURITY_DESCRIPTOR_TYPE && !security::validSelfRelative(c.value.bytes)) return 1338;
  if (t == FWP_V6_ADDR_MASK && c.value.bytes.size() == 17 && c.value.bytes[16] > 128) return 0x8032001F;
  return 0;
}

// The range and the model's order within it (rule 5).
std::optional<uint64_t> effectiveWeight(const Filter& f, uint64_t seq) {
  uint64_t range;
  if (f.weight.type == FWP_UINT64) return f.weight.integer;
  if (f.weight.type == FWP_EMPTY) range = 0;
  else if (f.weight.type == FWP_UINT8 && f.weight.integer <= 15) range = f.weight.integer;
  else return std::nullopt;
  constexpr uint64_t kLow = (uint64_t{1} << 48) - 1;
  uint64_t specific = std::min<uint64_t>(f.conditions.size(), 0xFFF);
  return range << 60 | specific << 48 | (kLow - std::min(seq, kLow));
}

uint32_t addressNumber(const Bytes& a) {
  return uint32_t{a[0]} << 24 | uint32_t{a[1]} << 16 | uint32_t{a[2]} << 8 | a[3];
}

bool prefixMatch(const Bytes& addr, const Bytes& value) {
  if (addr.size() != 16 || value.size() != 17) return false;
  int bits = value[16];
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    uint8_t mask = bits >= 8 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - bits));
    if ((addr[i] & mask) != (value[i] & mask)) return false;
  }
  return true;
}

bool matchAddress(const Bytes& addr, const Value& v) {
  switch (v.type) {
    case FWP_UINT32: return addr.size() == 4 && addressNumber(addr) == v.integer;
    case FWP_V4_ADDR_MASK: {
      if (addr.size() != 4) return false;
      uint32_t a = static_cast<uint32_t>(v.integer >> 32), m = static_cast<uint32_t>(v.integer);
      return (addressNumber(addr) & m) == (a & m);
    }
    case FWP_BYTE_ARRAY16_TYPE: return addr == v.bytes;
    case FWP_V6_ADDR_MASK: return prefixMatch(addr, v.bytes);
  }
  return false;
}

bool matchCondition(const Connection& c, const Condition& k) {
  const Guid& f = k.field;
  if (f == FWPM_CONDITION_FLAGS) {
    uint32_t v = static_cast<uint32_t>(k.value.integer);
    switch (k.match) {
      case FWP_MATCH_FLAGS_ALL_SET: return (c.flags & v) == v;
      case kMatchFlagsAnySet: return (c.flags & v) != 0;
      case kMatchFlagsNoneSet: return (c.flags & v) == 0;
      default: return c.flags == v;
    }
  }
  if (f == FWPM_CONDITION_ALE_APP_ID) return c.appId == k.value.bytes;
  if (f == FWPM_CONDITION_ALE_USER_ID)
    return security::grants(k.value.bytes, c.user, c.groups, FWP_ACTRL_MATCH_FILTER);
  if (f == FWPM_CONDITION_IP_LOCAL_INTERFACE) return c.interfaceLuid == k.value.integer;
  if (f == FWPM_CONDITION_INTERFACE_TYPE) return (c.interfaceLuid >> 48) == k.value.integer;  // the LUID's IfType
  if (f == FWPM_CONDITION_IP_PROTOCOL) return c.protocol == k.value.integer;
  if (f == FWPM_CONDITION_IP_LOCAL_PORT) return c.localPort == k.value.integer;
  if (f == FWPM_CONDITION_IP_REMOTE_PORT) return c.remotePort == k.value.integer;
  if (f == FWPM_CONDITION_IP_LOCAL_ADDRESS) return matchAddress(c.localAddress, k.value);
  if (f == FWPM_CONDITION_IP_REMOTE_ADDRESS) return matchAddress(c.remoteAddress, k.value);
  return false;
}

// Rule 6: runs of one field are alternatives, the runs are all required.
bool matchFilter(const Connection& c, const Filter& f) {
  const auto& k = f.conditions;
  for (size_t i = 0; i < k.size();) {
    size_t j = i;
    bool any = false;
    for (; j < k.size() && k[j].field == k[i].field; ++j) any = any || matchCondition(c, k[j]);
    if (!any) return false;
    i = j;
  }
  return true;
}

Session* sessionOf(Engine& e, uintptr_t handle) {
  auto it = e.sessions.find(handle);
  return it == e.sessions.end() ? nullptr : &it->second;
}

// Runs one add inside the session's transaction, or an implicit one.
template <class F>
uint32_t inTransaction(uintptr_t handle, F&& add) {
  Engine& e = engine();
  std::unique_lock lock(e.mu);
  Session* s = sessionOf(e, handle);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!elevated()) return ERROR_ACCESS_DENIED;
  if (s->inTransaction) return add(e, *s);
  uint64_t id = s->id;
  if (uint32_t code = acquireLock(e, *s, lock)) return code;
  s = sessionOf(e, handle);  // the map may have changed while waiting
  if (!s || s->id != id) {
    e.lockOwner.reset();
    e.lockFreed.notify_all();
    return ERROR_INVALID_HANDLE;
  }
  uint32_t code = add(e, *s);
  releaseLock(e, *s);
  return code;
}

std::mt19937_64& rng() {
  static std::mt19937_64 r{std::random_device{}()};
  return r;
}

}  // namespace

Guid newGuid() {
  static std::mutex mu;
  std::lock_guard lock(mu);
  uint64_t a = rng()(), b = rng()();
  Guid g;
  std::memcpy(&g, &a, 8);
  std::memcpy(reinterpret_cast<uint8_t*>(&g) + 8, &b, 8);
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);
  return g;
}

uint32_t openEngine(const SessionOptions& options, uintptr_t* handle) {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  uintptr_t h = e.nextHandle;
  e.nextHandle += 4;
  e.sessions.emplace(h, Session{e.nextSession++, options});
  *handle = h;
  return 0;
}

uint32_t closeEngine(uintptr_t handle) {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  Session* s = sessionOf(e, handle);
  if (!s) return ERROR_INVALID_HANDLE;
  if (s->inTransaction) rollBack(e, *s);
  releaseLock(e, *s);
  if (s->options.dynamic) removeOwned(e, s->id);
  e.sessions.erase(handle);
  return 0;
}

uint32_t beginTransaction(uintptr_t handle, uint32_t flags) {
  Engine& e = engine();
  std::unique_lock lock(e.mu);
  Session* s = sessionOf(e, handle);
  if (!s) return ERROR_INVALID_HANDLE;
  if (flags & ~1u) return FWP_E_INVALID_FLAGS;  // FWPM_TXN_READ_ONLY is the only flag
  if (s->inTransaction) return FWP_E_TXN_IN_PROGRESS;
  uint64_t id = s->id;
  if (uint32_t code = acquireLock(e, *s, lock)) return code;
  s = sessionOf(e, handle);
  if (!s || s->id != id) {
    e.lockOwner.reset();
    e.lockFreed.notify_all();
    return ERROR_INVALID_HANDLE;
  }
  s->inTransaction = true;
  return 0;
}

uint32_t commitTransaction(uintptr_t handle) {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  Session* s = sessionOf(e, handle);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!s->inTransaction) return FWP_E_NO_TXN_IN_PROGRESS;
  releaseLock(e, *s);
  return 0;
}

uint32_t abortTransaction(uintptr_t handle) {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  Session* s = sessionOf(e, handle);
  if (!s) return ERROR_INVALID_HANDLE;
  if (!s->inTransaction) return FWP_E_NO_TXN_IN_PROGRESS;
  rollBack(e, *s);
  releaseLock(e, *s);
  return 0;
}

uint32_t addProvider(uintptr_t handle, Provider p) {
  return inTransaction(handle, [&](Engine& e, Session& s) -> uint32_t {
    if ((p.flags & kPersistent) && s.options.dynamic) return 0x8032000B;  // FWP_E_DYNAMIC_SESSION_IN_PROGRESS
    if (p.key == Guid{}) p.key = newGuid();
    if (findKey(e.providers, p.key) != e.providers.end()) return FWP_E_ALREADY_EXISTS;
    s.undo.push_back({Kind::Provider, p.key});
    e.providers.push_back({std::move(p), s.id, e.nextSeq++});
    return 0;
  });
}

uint32_t addSublayer(uintptr_t handle, Sublayer sl) {
  return inTransaction(handle, [&](Engine& e, Session& s) -> uint32_t {
    if ((sl.flags & kPersistent) && s.options.dynamic) return 0x8032000B;
    if (sl.key == Guid{}) sl.key = newGuid();
    if (findKey(e.sublayers, sl.key) != e.sublayers.end()) return FWP_E_ALREADY_EXISTS;
    if (sl.provider && findKey(e.providers, *sl.provider) == e.providers.end()) return FWP_E_PROVIDER_NOT_FOUND;
    s.undo.push_back({Kind::Sublayer, sl.key});
    e.sublayers.push_back({std::move(sl), s.id, e.nextSeq++});
    return 0;
  });
}

uint32_t addFilter(uintptr_t handle, Filter f, uint64_t* id) {
  return inTransaction(handle, [&](Engine& e, Session& s) -> uint32_t {
    if (f.flags & ~kFilterKnownFlags) return FWP_E_INVALID_FLAGS;
    if ((f.flags & kPersistent) && s.options.dynamic) return 0x8032000B;
    if (!knownLayer(f.layer)) return FWP_E_LAYER_NOT_FOUND;
    if (findKey(e.sublayers, f.sublayer) == e.sublayers.end()) return FWP_E_SUBLAYER_NOT_FOUND;
    if (f.provider && findKey(e.providers, *f.provider) == e.providers.end()) return FWP_E_PROVIDER_NOT_FOUND;
    if (f.action != FWP_ACTION_BLOCK && f.action != FWP_ACTION_PERMIT) return FWP_E_INVALID_ACTION_TYPE;
    for (const Condition& c : f.conditions)
      if (uint32_t code = checkCondition(f.layer, c)) return code;
    uint64_t seq = e.nextSeq++;
    auto w = effectiveWeight(f, seq);
    if (!w) return FWP_E_INVALID_WEIGHT;
    f.effectiveWeight = *w;
    if (f.key == Guid{}) f.key = newGuid();
    if (findKey(e.filters, f.key) != e.filters.end()) return FWP_E_ALREADY_EXISTS;
    f.id = e.nextFilterId++;
    if (id) *id = f.id;
    s.undo.push_back({Kind::Filter, f.key});
    e.filters.push_back({std::move(f), s.id, seq});
    return 0;
  });
}

void resetEngine() {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  e.sessions.clear();
  e.providers.clear();
  e.sublayers.clear();
  e.filters.clear();
  e.lockOwner.reset();
  e.lockWaitHook = nullptr;
  e.lockFreed.notify_all();
}

void onLockWait(std::function<void()> hook) {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  e.lockWaitHook = std::move(hook);
}

Objects objects() {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  Objects o;
  for (auto& p : e.providers) o.providers.push_back(p.rec);
  for (auto& s : e.sublayers) o.sublayers.push_back(s.rec);
  for (auto& f : e.filters) o.filters.push_back(f.rec);
  return o;
}

size_t openSessions() {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  return e.sessions.size();
}

void endProcess() {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  for (auto& [h, s] : e.sessions) {
    if (s.inTransaction) rollBack(e, s);
    releaseLock(e, s);
    if (s.options.dynamic) removeOwned(e, s.id);
  }
  e.sessions.clear();
}

Decision classify(const Connection& c) {
  Engine& e = engine();
  std::lock_guard lock(e.mu);
  std::vector<const Owned<Sublayer>*> order;
  for (auto& s : e.sublayers) order.push_back(&s);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->rec.weight > b->rec.weight; });

  Decision d;  // rule 9: permitted when nothing decides
  bool right = true;
  for (auto* sl : order) {
    const Filter* best = nullptr;
    for (auto& o : e.filters) {
      const Filter& f = o.rec;
      if (f.sublayer != sl->rec.key || f.layer != c.layer || (f.flags & kFilterDisabled)) continue;
      if (best && best->effectiveWeight >= f.effectiveWeight) continue;
      if (matchFilter(c, f)) best = &f;
    }
    if (!best || !right) continue;
    d.action = best->action == FWP_ACTION_BLOCK ? Action::Block : Action::Permit;
    d.filter = best->key;
    d.filterName = best->name;
    right = best->action == FWP_ACTION_PERMIT && !(best->flags & FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT);
  }
  return d;
}

}  // namespace tv::sim::wfp
