// Entry point of the Linux program: the simulated Windows stands behind the
// seam, then the same start-up as tavrin.exe runs.
#include <string>
#include <vector>

#include "shell/startup.h"
#include "sim/net/netstack.h"
#include "sim/sim.h"
#include "sim/ui/ui_control.h"

int main(int argc, char** argv) {
  tv::sim::installAll();
  // Started by the user from the desktop, which had the foreground: this
  // process may take it (a second start raises the first one's window).
  tv::sim::control::setForegroundRight(true);
  // The simulated stack shows this namespace's real interfaces and follows
  // their changes; without it the program still runs on the first view.
  auto following = tv::sim::net::followHost();
  if (!following) tv::sim::net::seedFromHost();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tv::shell::runProgram(args, argc > 0 ? argv[0] : "tavrin");
}
