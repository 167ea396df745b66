// Closing a client's connection without an answer, for the "close" fault.
// The HTTP library does not expose a request's socket, so it is found
// through its inode in the kernel's TCP tables: only the names of our
// descriptors are read, never the descriptors themselves, which other
// threads may be closing. The connection's own descriptor stays open while
// its handler runs; the library closes it afterwards as usual.
#pragma once

#include <string>

namespace tv::backend {

// Shuts down our socket of the TCP connection with these ends; false when
// there is none.
bool dropConnection(int localPort, const std::string& remoteAddr, int remotePort);

}  // namespace tv::backend
