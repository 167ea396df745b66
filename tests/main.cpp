// The entry of every test executable. On Linux the simulated Windows stands
// behind the seam, installed before the first test runs.
#include <gtest/gtest.h>

#ifndef _WIN32
#include "sim/sim.h"
#endif

int main(int argc, char** argv) {
#ifndef _WIN32
  tv::sim::installAll();
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
