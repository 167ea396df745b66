// Entry point of the Linux program: the simulated Windows stands behind the
// seam, then the same start-up as tavrin.exe runs.
#include <string>
#include <vector>

#include "shell/startup.h"
#include "sim/netstack.h"
#include "sim/sim.h"

int main(int argc, char** argv) {
  tv::sim::installAll();
  tv::sim::net::seedFromHost();  // the simulated stack shows this namespace's real interfaces
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tv::shell::runProgram(args, argc > 0 ? argv[0] : "tavrin");
}
