// The device's X25519 key pair.
#pragma once

#include <string>

#include "sys/error.h"

namespace tv::store {

struct KeyPair {
  std::string privateKey;  // standard base64 of the clamped 32 bytes
  std::string publicKey;   // standard base64 of X25519(private, 9)
};

// 32 random bytes from the cryptographic source, clamped.
Result<KeyPair> generateKeyPair();

// The public key of a raw 32-byte private key (clamped first, as X25519
// does anyway).
Result<std::string> publicKeyOf(std::string_view privateBytes);

// Clears the low three bits of the first byte, the top bit of the last and
// sets its second-highest bit.
void clamp(unsigned char key[32]);

}  // namespace tv::store
