// Registers every simulated library with the seam. Each library lives in a
// file of its own and has an installer here.
#include "sim/sim.h"

#include "sim/base/environment.h"
#include "sim/libraries.h"

namespace tv::sim {

void installAll() {
  installKernel32();
  installAdvapi32();
  installCrypt32();
  installOle32();
  installOleaut32();
  installShell32();
  installUser32();
  installGlobalMemory();
  installClipboard();
  installProcessQueries();
  installPrivateNamespaces();
  installWellKnownSids();
  installEvents();
  installWintun();
  installNetwork();
  installFwpuclnt();
  installFiles();
  setDefaultFolders();
}

}  // namespace tv::sim
