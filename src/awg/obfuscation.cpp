#include "awg/obfuscation.h"

#include "awg/messages.h"
#include "sys/format.h"

namespace tv::awg {

namespace {

// The handshake messages by what the classifier looks for: a type value at
// an offset in a datagram of a given length.
struct HandshakeShape {
  const char* what;
  const char* typeKey;
  int64_t offset, size, type;
};

// Whether the four bytes at `off` of some transport message can hold
// `type`. A transport message starts with its own type (h4, fixed), then
// the receiver index (any value) and the counter, whose top four bytes are
// zero: a session ends after 180 s, before 2^32 messages unless they came
// at 24 million a second, far beyond what this device carries. From byte 16 on the sealed packet looks random: a type field lying
// wholly there matches by chance only (2^-32 per datagram of that exact
// length), one that starts in the header matches in one datagram of at most
// 2^8, 2^16 or 2^24 when its header bytes do.
bool transportCanCarry(int64_t off, uint32_t type, uint32_t h4) {
  if (off >= int64_t(kTransportHeader)) return false;
  for (int64_t i = 0; i < 4; ++i) {
    int64_t at = off + i;
    uint8_t want = uint8_t(type >> (8 * i));
    if (at < 4 && uint8_t(h4 >> (8 * at)) != want) return false;
    if (at >= 12 && at < 16 && want != 0) return false;
  }
  return true;
}

}  // namespace

Status checkObfuscation(const Obfuscation& o) {
  const int64_t all[] = {o.jc, o.jmin, o.jmax, o.s1, o.s2, o.h1, o.h2, o.h3, o.h4};
  for (int i = 0; i < 9; ++i)
    if (all[i] < 0)
      return fail(strf("inconsistent obfuscation set: %s=%d is negative", kObfuscationKeys[i], all[i]));
  for (int i = 5; i < 9; ++i)
    if (all[i] > 0xffffffffLL)
      return fail(
          strf("inconsistent obfuscation set: %s=%d does not fit in 32 bits", kObfuscationKeys[i], all[i]));
  for (int i = 5; i < 9; ++i)
    for (int j = i + 1; j < 9; ++j)
      if (all[i] == all[j])
        return fail(strf("inconsistent obfuscation set: %s and %s are both %d", kObfuscationKeys[i],
                         kObfuscationKeys[j], all[i]));
  if (o.jc > kMaxJunkCount)
    return fail(strf("inconsistent obfuscation set: jc=%d is above %d", o.jc, kMaxJunkCount));
  // Compared before anything is added to them, so no sum can overflow.
  if (o.s1 > int64_t(kMaxDatagram - kInitiationSize))
    return fail(strf("inconsistent obfuscation set: s1=%d makes an initiation longer than %d bytes", o.s1,
                     kMaxDatagram));
  if (o.s2 > int64_t(kMaxDatagram - kResponseSize))
    return fail(strf("inconsistent obfuscation set: s2=%d makes a response longer than %d bytes", o.s2,
                     kMaxDatagram));
  if (o.s1 + int64_t(kInitiationSize) == o.s2 + int64_t(kResponseSize))
    return fail(strf("inconsistent obfuscation set: s1=%d and s2=%d give initiations and responses the same length",
                     o.s1, o.s2));
  if (o.jc > 0 && o.jmin > o.jmax)
    return fail(strf("inconsistent obfuscation set: jmin=%d is greater than jmax=%d", o.jmin, o.jmax));
  if (o.jc > 0 && o.jmax > int64_t(kMaxDatagram))
    return fail(strf("inconsistent obfuscation set: jmax=%d is above %d", o.jmax, kMaxDatagram));
  const HandshakeShape shapes[] = {
      {"an initiation", "h1", o.s1, int64_t(kInitiationSize), o.h1},
      {"a response", "h2", o.s2, int64_t(kResponseSize), o.h2},
      {"a cookie reply", "h3", 0, int64_t(kCookieReplySize), o.h3},
  };
  for (const auto& h : shapes)
    if (transportCanCarry(h.offset, uint32_t(h.type), uint32_t(o.h4)))
      return fail(strf("inconsistent obfuscation set: %s=%d at offset %d: a transport message of %d bytes would be "
                       "taken for %s",
                       h.typeKey, h.type, h.offset, h.offset + h.size, h.what));
  return {};
}

Classified classify(const Obfuscation& o, std::span<const uint8_t> d) {
  const size_t n = d.size();
  const size_t s1 = size_t(o.s1), s2 = size_t(o.s2);
  if (n == s1 + kInitiationSize && getU32(d.data() + s1) == uint32_t(o.h1))
    return {Kind::Initiation, d.subspan(s1)};
  if (n == s2 + kResponseSize && getU32(d.data() + s2) == uint32_t(o.h2))
    return {Kind::Response, d.subspan(s2)};
  if (n == kCookieReplySize && getU32(d.data()) == uint32_t(o.h3)) return {Kind::CookieReply, d};
  if (n >= kTransportMin && getU32(d.data()) == uint32_t(o.h4)) return {Kind::Transport, d};
  return {Kind::Junk, {}};
}

}  // namespace tv::awg
