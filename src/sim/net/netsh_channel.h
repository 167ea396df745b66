// The channel through which the system's programs (netsh.exe), running as
// child processes, act on the simulated network stack. One text line per
// request, one line per answer (the Windows code):
//   line <hex bytes>               a command line the program read, as read
//   set <family> <index>           clear the interface's static DNS servers
//   add <family> <index> <address> add one DNS server
#pragma once

#include <thread>

namespace tv::sim {

// Serves requests on `fd` on the returned thread until the other end
// closes; the descriptor is closed then.
std::thread serveNetshChannel(int fd);

}  // namespace tv::sim
