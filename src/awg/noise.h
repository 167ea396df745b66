// The Noise_IKpsk2 handshake of WireGuard, as pure functions over message
// bytes: building and reading initiations and responses and deriving the
// transport keys. Message types, prefixes and macs are the caller's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "awg/crypto.h"

namespace tv::awg {

using Timestamp = std::array<uint8_t, 12>;

Timestamp tai64n(int64_t wallNs);

// The chaining key and hash of a handshake in progress.
struct NoiseState {
  Key chain{}, hash{};
  Key ephemeralPriv{};  // ours
  Key remoteEphemeral{};
  void wipeAll();
};

struct Identity {
  Key priv{}, pub{};
};

// Every function here is all or nothing: on failure (a bad message or a
// failing library) it returns false or nothing and leaves no secret behind
// in its temporaries.

// Fills ephemeral, static and timestamp of a 148-byte initiation.
[[nodiscard]] bool writeInitiation(NoiseState& st, const Identity& self, const Key& peerPub, const Key& staticShared,
                     int64_t wallNs, std::span<uint8_t> msg);

struct ReadInitiation {
  NoiseState state;
  Key peerPub{};
  Timestamp timestamp{};
};

// Reads the initiator's static key; `sharedFor` gives DH(our private, their
// static) for a known peer (nullopt for an unknown one, which ends the read).
template <class F>
[[nodiscard]] std::optional<ReadInitiation> readInitiation(const Identity& self, std::span<const uint8_t> msg,
                                                           F sharedFor);

// Fills ephemeral and empty of a 92-byte response; `st` holds the state read
// from the initiation.
[[nodiscard]] bool writeResponse(NoiseState& st, const Key& peerPub, const Key& psk, std::span<uint8_t> msg);
[[nodiscard]] bool readResponse(NoiseState& st, const Identity& self, const Key& psk, std::span<const uint8_t> msg);

// (initiator send, initiator receive) keys of a finished handshake.
[[nodiscard]] bool deriveTransportKeys(const NoiseState& st, Key& first, Key& second);

// Internal steps shared by the template above.
std::optional<ReadInitiation> readInitiationStart(const Identity& self, std::span<const uint8_t> msg);
bool readInitiationFinish(ReadInitiation& r, const Key& staticShared, std::span<const uint8_t> msg);

template <class F>
std::optional<ReadInitiation> readInitiation(const Identity& self, std::span<const uint8_t> msg, F sharedFor) {
  auto r = readInitiationStart(self, msg);
  if (!r) return std::nullopt;
  std::optional<Key> ss = sharedFor(r->peerPub);
  bool ok = ss && readInitiationFinish(*r, *ss, msg);
  if (ss) wipe(*ss);
  if (!ok) {
    r->state.wipeAll();
    return std::nullopt;
  }
  return r;
}

}  // namespace tv::awg
