// The Wintun binding: loads wintun.dll once from the absolute path it was
// given and wraps the entry points the tunnel's adapter layer needs.
// Failures carry the library's last error as a Windows code, so that callers
// can tell ERROR_NO_MORE_ITEMS (259), ERROR_HANDLE_EOF (38),
// ERROR_INVALID_DATA (13) and ERROR_BUFFER_OVERFLOW (111) apart.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/guid.h"

namespace tv::wintun {

// Must come before the first CreateAdapter or RunningVersion; a path set
// after the first load has no effect. The file is checked against `sha256`
// right before it is loaded, so a file changed since it was installed is
// never run.
void SetDLLPath(std::string path, std::string sha256);

class Session {
 public:
  explicit Session(void* handle) : handle_(handle) {}
  void End();
  void* ReadWaitEvent() const;
  // The next packet in place in the ring; give it back with
  // ReleaseReceivePacket.
  Result<std::span<uint8_t>> ReceivePacket() const;
  void ReleaseReceivePacket(std::span<uint8_t> packet) const;
  Result<std::span<uint8_t>> AllocateSendPacket(uint32_t size) const;
  void SendPacket(std::span<uint8_t> packet) const;

 private:
  void* handle_;
};

class Adapter {
 public:
  explicit Adapter(void* handle) : handle_(handle) {}
  Adapter(const Adapter&) = delete;
  Adapter& operator=(const Adapter&) = delete;
  ~Adapter() { Close(); }

  // Harmless when already closed.
  Status Close();
  uint64_t LUID() const;
  Result<Session> StartSession(uint32_t capacity) const;

 private:
  void* handle_;
};

Result<std::unique_ptr<Adapter>> CreateAdapter(std::string_view name, std::string_view tunnelType,
                                               const Guid* requestedGUID);
// Major version in the high 16 bits, minor in the low 16.
Result<uint32_t> RunningVersion();

}  // namespace tv::wintun
