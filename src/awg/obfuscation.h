// AmneziaWG (version 1) framing: junk datagrams before an initiation, random
// prefixes in front of handshake messages and replaced message types; and
// the classification of a received datagram by its length and type.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "sys/error.h"

namespace tv::awg {

struct Obfuscation {
  int64_t jc = 0, jmin = 0, jmax = 0, s1 = 0, s2 = 0, h1 = 1, h2 = 2, h3 = 3, h4 = 4;
  bool operator==(const Obfuscation&) const = default;
  bool plain() const { return *this == Obfuscation{}; }

  // The nine values in the order of kObfuscationKeys.
  std::array<int64_t*, 9> fields() { return {&jc, &jmin, &jmax, &s1, &s2, &h1, &h2, &h3, &h4}; }
  std::array<int64_t, 9> values() const { return {jc, jmin, jmax, s1, s2, h1, h2, h3, h4}; }
};

// The configuration keys of the nine values.
inline constexpr const char* kObfuscationKeys[] = {"jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"};

// Limits of the values a device accepts.
constexpr int64_t kMaxJunkCount = 128;

// Checks that a receiver can tell every kind of message apart and that
// every datagram fits in 1280 bytes:
//  - no value is negative; jc is at most 128; h1..h4 fit in 32 bits;
//  - h1, h2, h3 and h4 are all different;
//  - s1 + 148 and s2 + 92 are at most 1280;
//  - s1 + 148 differs from s2 + 92 (so a prefixed initiation and a prefixed
//    response never share a length);
//  - when jc > 0: jmin <= jmax <= 1280;
//  - no transport message can be classified as a handshake message: where a
//    handshake's type field (h1 at s1, h2 at s2, h3 at 0) starts within the
//    first 16 bytes of a transport message of the same length, it must
//    differ from what those bytes always hold there: the transport's own
//    type (h4) in bytes 0 to 3 and zeros in bytes 12 to 15 (the counter's
//    top half). The receiver index and the counter's low half (4 to 11)
//    take any value, so s1 or s2 from 4 to 8 is always refused; a field
//    from byte 16 on lies in the sealed packet, random to the classifier.
// The error names the first rule broken.
Status checkObfuscation(const Obfuscation& o);

enum class Kind { Junk, Initiation, Response, CookieReply, Transport };

struct Classified {
  Kind kind = Kind::Junk;
  std::span<const uint8_t> message;  // without the prefix
};

Classified classify(const Obfuscation& o, std::span<const uint8_t> datagram);

}  // namespace tv::awg
