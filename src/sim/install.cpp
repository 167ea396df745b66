// Registers every simulated library with the seam. Each library lives in a
// file of its own and has an installer here.
#include "sim/sim.h"

namespace tv::sim {

void installAll() {}

}  // namespace tv::sim
