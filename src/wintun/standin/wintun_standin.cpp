// A stand-in for wintun.dll with the same eleven entry points, built from our
// own sources for Windows builds that are not given the genuine library.
// Adapters and sessions live in memory: there is no driver behind them, so
// sent packets go nowhere and nothing is ever received.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

struct Adapter {
  uint64_t luid;
};

struct Session {
  HANDLE readWait;
};

std::mutex mu;
uint64_t nextLuid = (uint64_t{53} << 48) | 1;  // IF_TYPE_PROP_VIRTUAL in the top bits

}  // namespace

extern "C" {

__declspec(dllexport) void* WintunCreateAdapter(const wchar_t* name, const wchar_t* tunnelType, const GUID*) {
  if (!name || !tunnelType || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard lock(mu);
  return new Adapter{nextLuid++};
}

__declspec(dllexport) void WintunCloseAdapter(void* adapter) { delete static_cast<Adapter*>(adapter); }

__declspec(dllexport) void WintunGetAdapterLUID(void* adapter, uint64_t* luid) {
  *luid = static_cast<Adapter*>(adapter)->luid;
}

__declspec(dllexport) DWORD WintunGetRunningDriverVersion() { return (0u << 16) | 14u; }

__declspec(dllexport) void* WintunStartSession(void* adapter, DWORD capacity) {
  if (!adapter || capacity < 0x20000 || capacity > 0x4000000 || (capacity & (capacity - 1))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!ev) return nullptr;
  return new Session{ev};
}

__declspec(dllexport) void WintunEndSession(void* session) {
  auto* s = static_cast<Session*>(session);
  CloseHandle(s->readWait);
  delete s;
}

__declspec(dllexport) HANDLE WintunGetReadWaitEvent(void* session) { return static_cast<Session*>(session)->readWait; }

__declspec(dllexport) BYTE* WintunReceivePacket(void*, DWORD*) {
  SetLastError(ERROR_NO_MORE_ITEMS);
  return nullptr;
}

__declspec(dllexport) void WintunReleaseReceivePacket(void*, const BYTE*) {}

__declspec(dllexport) BYTE* WintunAllocateSendPacket(void*, DWORD size) {
  if (size == 0 || size > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = static_cast<BYTE*>(std::malloc(size));
  if (!p) SetLastError(ERROR_BUFFER_OVERFLOW);
  return p;
}

__declspec(dllexport) void WintunSendPacket(void*, const BYTE* packet) { std::free(const_cast<BYTE*>(packet)); }

}  // extern "C"
