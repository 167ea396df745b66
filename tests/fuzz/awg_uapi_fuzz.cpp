// The device's configuration protocol as its callers use it: a device that
// is down takes several set texts in turn (the input's parts between NUL
// bytes), each applied whole or refused, and reports itself after each.
#include <string_view>

#include "awg/device.h"
#include "awg/memory_adapter.h"

using namespace tv::awg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Device dev(std::make_unique<MemoryAdapter>(), createDefaultBind(), Logger{});
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int part = 0; part < 8; part++) {
    size_t nul = rest.find('\0');
    (void)dev.ipcSet(rest.substr(0, nul));
    if (!dev.ipcGet()) __builtin_trap();  // only a closed device has nothing to report
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  dev.close();
  return 0;
}
