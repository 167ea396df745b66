// What the store persists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tv::store {

struct State {
  std::string Token;       // kept only inside SecretBlob
  std::string PrivateKey;  // kept only inside SecretBlob; base64 of 32 bytes
  std::string PublicKey;   // "public_key", omitted when empty
  std::string UserName;    // "user_name", omitted when empty
  int64_t DeviceID = 0;    // "device_id", omitted when 0
  std::string Country;     // "country", omitted when empty
  std::string Lang;        // "lang", omitted when empty
  std::optional<bool> KillSwitch;  // "kill_switch", omitted when absent
  std::string SecretBlob;  // "secret": base64 of the protected secrets
};

}  // namespace tv::store
