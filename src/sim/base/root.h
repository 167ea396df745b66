// Where the simulated Windows keeps its files (per-user key files, mutex
// lock files, the Windows-like folders) and who its current user is.
#pragma once

#include <string>
#include <sys/types.h>

namespace tv::sim {

// The test override, else $TAVRIN_SIM_ROOT, else
// $HOME/.local/share/tavrin-sim.
std::string simRoot();
// The name the simulated user is known by: the test override, else the
// effective user's login name (or "uid<N>").
std::string currentUser();
// Creates `path` and missing parents with `mode`; true when it is a folder
// afterwards.
bool makeDirs(const std::string& path, mode_t mode);
// A text made safe as one file name: letters, digits, '.', '-' and '_' stay,
// every other byte becomes %XX.
std::string fileNameOf(std::string_view text);
// flock(2), tried again when a signal interrupts it.
int lockRetrying(int fd, int op);

}  // namespace tv::sim
