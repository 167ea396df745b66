// The few cryptographic helpers the backend needs: code hashes, session
// tokens and WireGuard keys (standard base64 of 32 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tv::backend {

using Key = std::array<uint8_t, 32>;

// Must run once before any other helper here (libgcrypt's start-up).
void initCrypto();

std::string sha256Hex(std::string_view data);
// `bytes` bytes from the strong random source, as lower-case hexadecimal.
std::string randomHex(size_t bytes);

std::string base64(const Key& key);
// Standard base64 with "=" padding that decodes to exactly 32 bytes;
// white space at both ends is ignored.
std::optional<Key> decodeKey(std::string_view text);
// The X25519 public key of a private key.
std::optional<Key> publicKeyOf(const Key& priv);

}  // namespace tv::backend
