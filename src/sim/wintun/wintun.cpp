// The simulated wintun.dll: adapters join the simulated network stack as
// virtual interfaces; each session has a receive ring (packets the system
// sends into the tunnel) and a send ring (packets the tunnel hands to the
// system), bounded by the session's capacity.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "sim/base/event.h"
#include "sim/base/lasterror.h"
#include "sim/faults.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/net/netstack.h"
#include "sim/net/tun_backing.h"
#include "sim/wintun/wintun_control.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

// The file the Linux build carries in place of wintun.dll; loading any
// other file fails as a damaged library would.
constexpr std::string_view kModuleText =
    "Tavrin simulated wintun.dll 0.14.1 (amd64)\n"
    "The simulated Windows loads this file as its Wintun module.\n";
// The high 16 bits hold the major number and the low 16 the minor, so 0.14 is (0 << 16) | 14.
constexpr uint32_t kDriverVersion = 14;  // 0.14
// Sizes in bytes: a ring holds 128 KiB to 64 MiB, and one sent packet is at most 65535 bytes.
constexpr uint32_t kMinRing = 0x20000, kMaxRing = 0x4000000, kMaxPacket = 0xFFFF;
constexpr uint32_t kErrorBadExeFormat = 193;

// Both directions count packet bytes alone against the capacity, with no overhead per packet.
// Buffers are moved between the containers, never copied, so the pointer a caller holds stays good
// until it releases or sends that packet or ends the session.
struct Session {
  uint32_t capacity;
  void* readWait;
  // The event behind the readWait handle, kept here so that it can be set and reset without a
  // handle lookup.
  std::shared_ptr<Event> readEvent;
  std::deque<std::vector<uint8_t>> received;
  size_t receivedBytes = 0;
  std::list<std::vector<uint8_t>> handedOut;  // received, not yet released
  std::list<std::vector<uint8_t>> allocated;  // send buffers being filled
  std::deque<std::vector<uint8_t>> sent;
  // Covers `sent` alone; allocateSendPacket adds the buffers still being filled.
  size_t sentBytes = 0;
  bool adapterGone = false;
};

struct Adapter {
  uint64_t luid;
  // Not owned: endSession deletes the session and clears this pointer.
  Session* session = nullptr;
  std::shared_ptr<tun::Backing> backing;  // real packets, when the setting asks for them
};

// The mutex guards both sets and everything the adapters and sessions in them hold. It is not
// recursive, so the lookup helpers take no lock and expect their caller to hold it.
struct Module {
  std::mutex mu;
  std::set<Adapter*> adapters;
  std::set<Session*> sessions;
  bool driverLoaded = false;
};

Module& mod() {
  static Module m;
  return m;
}

// Callers name T themselves, because a bare nullptr would be deduced as nullptr_t and a bare 0 as
// int.
template <class T>
T failWith(uint32_t code, T result) {
  setLastError(code);
  return result;
}

// Looks the pointer up by value before anything reads through it, so a handle that is closed or
// was never issued gives null instead of a read of freed memory.
Adapter* adapterOf(void* h) {
  auto* a = static_cast<Adapter*>(h);
  return mod().adapters.contains(a) ? a : nullptr;
}

Session* sessionOf(void* h) {
  auto* s = static_cast<Session*>(h);
  return mod().sessions.contains(s) ? s : nullptr;
}

void* createAdapter(const char16_t* name, const char16_t* tunnelType, const Guid* requested) {
  std::lock_guard lock(mod().mu);
  if (!name || !tunnelType || !*name) return failWith<void*>(ERROR_INVALID_PARAMETER, nullptr);
  std::u16string_view n(name);
  // The limit leaves room for a terminator in 128 units: a name of 127 UTF-16 units passes, one of
  // 128 fails.
  if (n.size() >= 128) return failWith<void*>(ERROR_INVALID_PARAMETER, nullptr);
  auto iface = net::addInterface(utf8::fromUtf16(n), net::kIfTypePropVirtual, requested ? *requested : Guid{});
  std::shared_ptr<tun::Backing> backing;
  // The callback captures the LUID by value and finds the session afresh for each packet, so it
  // holds no pointer to an adapter. Packets that come before startSession are dropped, as inject
  // then finds no session.
  if (tun::requested()) {
    uint64_t luid = iface.luid;
    auto b = tun::Backing::open(iface.alias, luid, [luid](std::span<const uint8_t> p) { wintun::inject(luid, p); });
    if (!b) {
      log::printf("sim: wintun: %s", b.error().text());
      // The interface was added first, since the backing needs its alias and LUID, so a failed
      // open has to take it back.
      net::removeInterface(iface.luid);
      return failWith<void*>(ERROR_ACCESS_DENIED, nullptr);
    }
    backing = std::move(*b);
  }
  // Stays true once an adapter has been made, so the driver version is still reported after the
  // last adapter closes.
  mod().driverLoaded = true;
  auto* a = new Adapter{iface.luid, nullptr, std::move(backing)};
  mod().adapters.insert(a);
  return a;
}

void closeAdapter(void* h) {
  std::shared_ptr<tun::Backing> backing;  // ended after the lock: its reader takes it
  std::lock_guard lock(mod().mu);
  Adapter* a = adapterOf(h);
  if (!a) return;
  // Taken out of the adapter so that deleting it below does not end the backing while the lock is
  // held.
  backing = std::move(a->backing);
  // The session outlives its adapter until endSession. Setting the event wakes a waiting reader,
  // whose next receivePacket then fails with ERROR_HANDLE_EOF.
  if (a->session) {
    a->session->adapterGone = true;
    a->session->readEvent->set();
  }
  net::removeInterface(a->luid);
  mod().adapters.erase(a);
  delete a;
}

void getAdapterLUID(void* h, uint64_t* luid) {
  std::lock_guard lock(mod().mu);
  Adapter* a = adapterOf(h);
  *luid = a ? a->luid : 0;
}

uint32_t getRunningDriverVersion() {
  std::lock_guard lock(mod().mu);
  if (!mod().driverLoaded) return failWith<uint32_t>(ERROR_FILE_NOT_FOUND, 0);
  return kDriverVersion;
}

void* startSession(void* h, uint32_t capacity) {
  std::lock_guard lock(mod().mu);
  Adapter* a = adapterOf(h);
  if (!a) return failWith<void*>(ERROR_INVALID_HANDLE, nullptr);
  // The last test admits powers of two only: 0x20000 & 0x1FFFF is 0 and passes, while 0x30000 &
  // 0x2FFFF is 0x20000 and fails.
  if (capacity < kMinRing || capacity > kMaxRing || (capacity & (capacity - 1)))
    return failWith<void*>(ERROR_INVALID_PARAMETER, nullptr);
  // An adapter has one session at a time; endSession must run before the next start.
  if (a->session) return failWith<void*>(ERROR_ALREADY_EXISTS, nullptr);
  void* ev = createEvent(true, false);
  auto* s = new Session{capacity, ev, lookupHandle<Event>(ev)};
  a->session = s;
  mod().sessions.insert(s);
  return s;
}

// Works after closeAdapter too, when no adapter points to the session any more. Deleting it frees
// the buffers that were handed out or allocated, so the caller's packet pointers and the wait
// handle end here.
void endSession(void* h) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionOf(h);
  if (!s) return;
  for (Adapter* a : mod().adapters)
    if (a->session == s) a->session = nullptr;
  removeHandle(s->readWait);
  mod().sessions.erase(s);
  delete s;
}

void* getReadWaitEvent(void* h) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionOf(h);
  return s ? s->readWait : nullptr;
}

uint8_t* receivePacket(void* h, uint32_t* size) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionOf(h);
  if (!s) return failWith<uint8_t*>(ERROR_INVALID_HANDLE, nullptr);
  if (s->adapterGone) return failWith<uint8_t*>(ERROR_HANDLE_EOF, nullptr);
  // An empty ring is no failure of the session: the caller waits on the event and tries again. The
  // reset happens under the lock inject takes, so a packet cannot slip in between the test and the
  // reset and go unsignalled.
  if (s->received.empty()) {
    s->readEvent->reset();
    return failWith<uint8_t*>(ERROR_NO_MORE_ITEMS, nullptr);
  }
  // The packet leaves the byte count as soon as it is handed out, so unreleased packets take no
  // room from inject.
  s->handedOut.push_back(std::move(s->received.front()));
  s->received.pop_front();
  auto& p = s->handedOut.back();
  s->receivedBytes -= p.size();
  if (s->received.empty()) s->readEvent->reset();
  *size = static_cast<uint32_t>(p.size());
  return p.data();
}

void releaseReceivePacket(void* h, const uint8_t* packet) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionOf(h);
  if (!s) return;
  // A pointer that matches no packet handed out is ignored.
  std::erase_if(s->handedOut, [packet](const auto& p) { return p.data() == packet; });
}

uint8_t* allocateSendPacket(void* h, uint32_t size) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionOf(h);
  if (!s) return failWith<uint8_t*>(ERROR_INVALID_HANDLE, nullptr);
  if (s->adapterGone) return failWith<uint8_t*>(ERROR_HANDLE_EOF, nullptr);
  if (size == 0 || size > kMaxPacket) return failWith<uint8_t*>(ERROR_INVALID_PARAMETER, nullptr);
  // Buffers being filled count as well as those sent. With a capacity of 131072, one sent packet
  // of 65535 bytes and one allocated of the same size leave 2 bytes, so a request for 3 fails.
  size_t inRing = s->sentBytes;
  for (const auto& p : s->allocated) inRing += p.size();
  if (inRing + size > s->capacity) return failWith<uint8_t*>(ERROR_BUFFER_OVERFLOW, nullptr);
  s->allocated.emplace_back(size);
  return s->allocated.back().data();
}

void sendPacket(void* h, const uint8_t* packet) {
  // Both are declared outside the locked block so that the write can run without the lock. The
  // shared pointer keeps the backing alive should closeAdapter run meanwhile.
  std::shared_ptr<tun::Backing> backing;
  std::vector<uint8_t> bytes;
  {
    std::lock_guard lock(mod().mu);
    Session* s = sessionOf(h);
    if (!s) return;
    auto it = std::ranges::find_if(s->allocated, [packet](const auto& p) { return p.data() == packet; });
    if (it == s->allocated.end()) return;
    for (Adapter* a : mod().adapters)
      if (a->session == s && a->backing) backing = a->backing;
    // With no backing the packet waits in `sent`, and keeps its room, until takeSent collects it.
    if (!backing) {
      s->sentBytes += it->size();
      s->sent.push_back(std::move(*it));
      s->allocated.erase(it);
      return;
    }
    bytes = std::move(*it);
    s->allocated.erase(it);
  }
  backing->write(bytes);  // the kernel takes it; nothing waits in the ring
}
Session* sessionForLuid(uint64_t luid) {
  for (Adapter* a : mod().adapters)
    if (a->luid == luid) return a->session;
  return nullptr;
}

Result<std::string> loadModuleFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) return failSystem(ERROR_MOD_NOT_FOUND);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The comparison is byte for byte, so a changed line ending is enough to reject the file. The
  // name returned on success is the one installWintun registers its procedures under.
  if (bytes != kModuleText) return failSystem(kErrorBadExeFormat);
  return std::string("wintun.dll");
}

}  // namespace

namespace wintun {

bool inject(uint64_t luid, std::span<const uint8_t> packet) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionForLuid(luid);
  // At a capacity of 131072, 87 waiting packets of 1500 bytes make 130500; the 88th would make
  // 132000 and is refused whole.
  if (!s || s->receivedBytes + packet.size() > s->capacity) return false;
  s->received.emplace_back(packet.begin(), packet.end());
  s->receivedBytes += packet.size();
  s->readEvent->set();
  return true;
}

std::vector<std::vector<uint8_t>> takeSent(uint64_t luid) {
  std::lock_guard lock(mod().mu);
  Session* s = sessionForLuid(luid);
  if (!s) return {};
  std::vector<std::vector<uint8_t>> out(std::make_move_iterator(s->sent.begin()),
                                        std::make_move_iterator(s->sent.end()));
  // Buffers still being filled are left alone and go on counting against the ring.
  s->sent.clear();
  s->sentBytes = 0;
  return out;
}

void failNextCreate(uint32_t code) {
  faults::failCall("WintunCreateAdapter", 1, faults::failureOf("WintunCreateAdapter", code));
}

std::vector<uint64_t> adapters() {
  std::lock_guard lock(mod().mu);
  std::vector<uint64_t> out;
  // The set is ordered by pointer, so the LUIDs come in no order of creation.
  for (Adapter* a : mod().adapters) out.push_back(a->luid);
  return out;
}

}  // namespace wintun

void installWintun() {
  installProcs("wintun.dll", {
      entry<"WintunCreateAdapter", &createAdapter>(),
      entry<"WintunCloseAdapter", &closeAdapter>(),
      entry<"WintunGetAdapterLUID", &getAdapterLUID>(),
      entry<"WintunGetRunningDriverVersion", &getRunningDriverVersion>(),
      entry<"WintunStartSession", &startSession>(),
      entry<"WintunEndSession", &endSession>(),
      entry<"WintunGetReadWaitEvent", &getReadWaitEvent>(),
      entry<"WintunReceivePacket", &receivePacket>(),
      entry<"WintunReleaseReceivePacket", &releaseReceivePacket>(),
      entry<"WintunAllocateSendPacket", &allocateSendPacket>(),
      entry<"WintunSendPacket", &sendPacket>(),
  });
  sys::setPathLoader(&loadModuleFile);
}

}  // namespace tv::sim
