#include "tunnel/secret.h"

#include "awg/crypto.h"

namespace tv::tunnel {

void wipeText(std::string& s) {
  // Growing into the spare capacity makes all of it ours to overwrite.
  s.resize(s.capacity());
  awg::wipe(s.data(), s.size());
  s.clear();
}

}  // namespace tv::tunnel
