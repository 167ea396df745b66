// Data protection bound to the operating-system user. Each simulated user
// (and the machine) has a 32-byte key in a file of mode 0600 under the sim
// root, made on first use. A blob is ChaCha20-Poly1305 under that key with a
// random nonce; the scope, the user's name and the entropy are bound in as
// associated data, so another entropy or another user's blob fails to open
// with ERROR_INVALID_DATA (13), as on Windows.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"

namespace tv::sim::dpapi {

struct Opened {
  std::u16string description;
  std::string data;
};

Result<std::string> seal(std::u16string_view description, std::string_view data, std::string_view entropy,
                         bool machine);
Result<Opened> open(std::string_view blob, std::string_view entropy);

}  // namespace tv::sim::dpapi
