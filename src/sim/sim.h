// The simulated Windows that stands in for the system libraries on Linux.
#pragma once

namespace tv::sim {

// Installs every simulated library into the seam's table. The Linux program
// and every test executable call it first thing in main: the seam itself
// knows nothing of the simulation.
void installAll();

}  // namespace tv::sim
