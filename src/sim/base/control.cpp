// Defaults of the simulation's settings, restored between tests.
#include "sim/base/control.h"

#include "sim/faults.h"
#include "sim/ui/windows_model.h"

namespace tv::sim {

// Puts the simulated system back to its starting settings by running one reset per area and the
// fault plan's last. The resets are declared here by hand, so their signatures must match their
// definitions.
void resetHostDefaults();
void resetProcessDefaults();
void resetShellDefaults();
void resetUser32Defaults();
void resetClipboardDefaults();
void resetGlobalMemoryDefaults();

namespace control {

void resetDefaults() {
  setCurrentUser(std::nullopt);
  setUILanguage(std::nullopt);
  resetHostDefaults();
  resetProcessDefaults();
  resetShellDefaults();
  resetUser32Defaults();
  resetClipboardDefaults();
  resetGlobalMemoryDefaults();
  faults::reset();
}

}  // namespace control
}  // namespace tv::sim
