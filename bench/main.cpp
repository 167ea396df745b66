// The entry of every benchmark: the simulated Windows stands behind the seam.
#include <benchmark/benchmark.h>

#include "sim/sim.h"

int main(int argc, char** argv) {
  tv::sim::installAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
