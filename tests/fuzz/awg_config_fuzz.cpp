// Feeds arbitrary configuration text to the parser and applies what parses,
// then reads the text back.
#include "awg/config.h"
#include "awg/manual_clock.h"

using namespace tv::awg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ManualClock clock;
  Core core(clock);
  DeviceSettings settings;
  Outbox out;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::lock_guard l(core.mutex());
  auto c = parseConfig(text, core.obfuscationLocked());
  if (c) {
    if (!checkObfuscation(c->obfuscation.value_or(Obfuscation{}))) __builtin_trap();
    applyConfigLocked(core, settings, *c, out);
    (void)configTextLocked(core, settings);
  }
  return 0;
}
