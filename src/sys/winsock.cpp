#include "sys/winsock.h"

#include <mutex>

#include "sys/format.h"
#include "sys/seam.h"

namespace tv::sys {
namespace {

// WSAStartup answers with its error; it sets no last error.
Proc<int32_t(uint16_t, void*)> kWSAStartup("ws2_32.dll", "WSAStartup");

}  // namespace

Status startWinsock() {
  static std::mutex mu;
  static bool started = false;
  std::lock_guard lock(mu);
  if (started) return {};
  alignas(8) uint8_t data[winsock::kDataRoom];
  if (int32_t rc = kWSAStartup(winsock::kVersion22, data); rc != 0)
    return fail(errorf("WSAStartup: %w", Error::system(static_cast<uint32_t>(rc))));
  started = true;
  return {};
}

}  // namespace tv::sys
