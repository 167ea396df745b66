// The simulated Windows that stands in for the system libraries on Linux.
#pragma once

namespace tv::sim {

// Installs every simulated library into the seam's table (done on first use
// of the seam).
void installAll();

}  // namespace tv::sim
