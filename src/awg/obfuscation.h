// AmneziaWG (version 1) framing: junk datagrams before an initiation, random
// prefixes in front of handshake messages and replaced message types; and
// the classification of a received datagram by its length and type.
#pragma once

#include <cstdint>
#include <span>

#include "sys/error.h"

namespace tv::awg {

struct Obfuscation {
  int64_t jc = 0, jmin = 0, jmax = 0, s1 = 0, s2 = 0, h1 = 1, h2 = 2, h3 = 3, h4 = 4;
  bool operator==(const Obfuscation&) const = default;
  bool plain() const { return *this == Obfuscation{}; }
};

// Limits of the values a device accepts.
constexpr int64_t kMaxJunkCount = 128;

// Checks that a receiver can tell every kind of message apart and that
// every datagram fits in 1280 bytes:
//  - no value is negative; jc is at most 128; h1..h4 fit in 32 bits;
//  - h1, h2, h3 and h4 are all different;
//  - s1 + 148 differs from s2 + 92 (so a prefixed initiation and a prefixed
//    response never share a length);
//  - s1 + 148 and s2 + 92 are at most 1280;
//  - when jc > 0: jmin <= jmax <= 1280.
// The error names the first rule broken.
Status checkObfuscation(const Obfuscation& o);

enum class Kind { Junk, Initiation, Response, CookieReply, Transport };

struct Classified {
  Kind kind = Kind::Junk;
  std::span<const uint8_t> message;  // without the prefix
};

Classified classify(const Obfuscation& o, std::span<const uint8_t> datagram);

}  // namespace tv::awg
