/*
 * Loads a library at run time, once per process, and forwards calls through a table of its
 * functions. CreateAdapter and RunningVersion trigger the load and pass on its failure. The
 * methods of Adapter and Session use the table without a check, since their handles come from
 * calls that needed a successful load. A null or zero result is turned into the thread's last
 * error straight away.
 */
#include "wintun/wintun.h"

#include <mutex>

#include "sys/seam.h"
#include "wintun/install.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::wintun {
namespace {

using Handle = void*;

// The library's entry points, in the order they are resolved.
struct Entries {
  Handle (*createAdapter)(const char16_t*, const char16_t*, const Guid*);
  void (*closeAdapter)(Handle);
  void (*getAdapterLUID)(Handle, uint64_t*);
  uint32_t (*getRunningDriverVersion)();
  Handle (*startSession)(Handle, uint32_t);
  void (*endSession)(Handle);
  Handle (*getReadWaitEvent)(Handle);
  uint8_t* (*receivePacket)(Handle, uint32_t*);
  void (*releaseReceivePacket)(Handle, const uint8_t*);
  uint8_t* (*allocateSendPacket)(Handle, uint32_t);
  void (*sendPacket)(Handle, const uint8_t*);
};

struct Binding {
  // Guards `path` and `sha256` only. `outcome` and `fn` are written inside the one-time load and
  // read after it, and call_once provides that ordering.
  std::mutex mu;
  std::string path;
  std::string sha256;
  std::once_flag once;
  Status outcome;
  Entries fn{};
};

Binding& binding() {
  static Binding b;
  return b;
}

sys::Proc<uint32_t()> kGetLastError("kernel32.dll", "GetLastError");

// Call it directly after the failing library call: another system call in between may overwrite
// the thread's code.
Error lastError() { return Error::system(kGetLastError()); }

template <class F>
Status resolveInto(sys::ModuleHandle module, const char* name, F& slot) {
  auto addr = sys::moduleProc(module, name);
  if (!addr) return fail(addr.error());
  // The cast checks nothing, so the slot's declared signature must match the exported function
  // exactly.
  slot = reinterpret_cast<F>(*addr);
  return {};
}

Status load(Binding& b) {
  std::string path, sha256;
  {
    // The settings are copied out, so the lock is not held while the file is hashed and loaded.
    std::lock_guard lock(b.mu);
    path = b.path;
    sha256 = b.sha256;
  }
  if (path.empty()) return fail("wintun.dll path not set");
  if (auto v = verifyFile(path, sha256); !v) return fail(v.error());
  // Resolved now, so that no lookup runs between a failed call and the
  // reading of its error.
  kGetLastError.get();
  auto module = sys::loadLibraryAt(path);
  if (!module) return fail(module.error());
  auto m = *module;
  // If a later name is missing, the slots already filled stay set; the failed outcome is what
  // keeps callers from using them.
  Entries& e = b.fn;
  // Each step stops the chain at the first missing entry point.
  Status s = resolveInto(m, "WintunCreateAdapter", e.createAdapter);
  if (s) s = resolveInto(m, "WintunCloseAdapter", e.closeAdapter);
  if (s) s = resolveInto(m, "WintunGetAdapterLUID", e.getAdapterLUID);
  if (s) s = resolveInto(m, "WintunGetRunningDriverVersion", e.getRunningDriverVersion);
  if (s) s = resolveInto(m, "WintunStartSession", e.startSession);
  if (s) s = resolveInto(m, "WintunEndSession", e.endSession);
  if (s) s = resolveInto(m, "WintunGetReadWaitEvent", e.getReadWaitEvent);
  if (s) s = resolveInto(m, "WintunReceivePacket", e.receivePacket);
  if (s) s = resolveInto(m, "WintunReleaseReceivePacket", e.releaseReceivePacket);
  if (s) s = resolveInto(m, "WintunAllocateSendPacket", e.allocateSendPacket);
  if (s) s = resolveInto(m, "WintunSendPacket", e.sendPacket);
  return s;  // the library is never unloaded
}

// The outcome of the one-time load; concurrent first callers wait for it.
const Status& loaded() {
  Binding& b = binding();
  // A failed outcome is kept as well: later calls get the same error, and the load is not tried
  // again.
  std::call_once(b.once, [&b] { b.outcome = load(b); });
  return b.outcome;
}

const Entries& fn() { return binding().fn; }

}  // namespace

void SetDLLPath(std::string path, std::string sha256) {
  std::lock_guard lock(binding().mu);
  binding().path = std::move(path);
  binding().sha256 = std::move(sha256);
}

Result<std::unique_ptr<Adapter>> CreateAdapter(std::string_view name, std::string_view tunnelType,
                                               const Guid* requestedGUID) {
  // The names travel as NUL-terminated strings, so one with a NUL inside, such as "tun", NUL, "x",
  // would arrive as just "tun". It is refused before the library is loaded.
  if (name.find('\0') != name.npos || tunnelType.find('\0') != tunnelType.npos)
    return failSystem(ERROR_INVALID_PARAMETER);
  if (auto& l = loaded(); !l) return fail(l.error());
  auto wname = utf8::toUtf16(name);
  auto wtype = utf8::toUtf16(tunnelType);
  Handle h = fn().createAdapter(wname.c_str(), wtype.c_str(), requestedGUID);
  if (!h) return fail(lastError());
  return std::make_unique<Adapter>(h);
}

Result<uint32_t> RunningVersion() {
  if (auto& l = loaded(); !l) return fail(l.error());
  uint32_t v = fn().getRunningDriverVersion();
  // Zero is the failure sign. Version 0.14 is (0 << 16) | 14 = 14, so a major version of 0 still
  // passes.
  if (v == 0) return fail(lastError());
  return v;
}

Status Adapter::Close() {
  if (handle_) {
    fn().closeAdapter(handle_);
    // Clearing the handle makes a second Close, or the destructor after an explicit Close, do
    // nothing. LUID and StartSession do not test for null, so they must not follow Close.
    handle_ = nullptr;
  }
  return {};
}

uint64_t Adapter::LUID() const {
  uint64_t luid = 0;
  fn().getAdapterLUID(handle_, &luid);
  return luid;
}

Result<Session> Adapter::StartSession(uint32_t capacity) const {
  Handle s = fn().startSession(handle_, capacity);
  if (!s) return fail(lastError());
  return Session(s);
}

// Session has no destructor and its copies share one handle, so End must be called explicitly, and
// once for all copies together.
void Session::End() { fn().endSession(handle_); }

void* Session::ReadWaitEvent() const { return fn().getReadWaitEvent(handle_); }

Result<std::span<uint8_t>> Session::ReceivePacket() const {
  uint32_t size = 0;
  uint8_t* p = fn().receivePacket(handle_, &size);
  if (!p) return fail(lastError());
  // The span views the library's own memory, so it must not be used after ReleaseReceivePacket.
  return std::span<uint8_t>(p, size);
}

void Session::ReleaseReceivePacket(std::span<uint8_t> packet) const {
  // Only the start address goes back, so pass the span as it was received; one that begins further
  // in would name the wrong packet.
  fn().releaseReceivePacket(handle_, packet.data());
}

// The length is settled here. SendPacket passes no size, so narrowing the span afterwards does not
// shorten the packet: ask for the exact length.
Result<std::span<uint8_t>> Session::AllocateSendPacket(uint32_t size) const {
  uint8_t* p = fn().allocateSendPacket(handle_, size);
  if (!p) return fail(lastError());
  return std::span<uint8_t>(p, size);
}

// Hands the buffer back to the library; the span must not be written or sent again.
void Session::SendPacket(std::span<uint8_t> packet) const { fn().sendPacket(handle_, packet.data()); }

}  // namespace tv::wintun
