#include "awg/obfuscation.h"

#include "awg/messages.h"
#include "sys/format.h"

namespace tv::awg {

Status checkObfuscation(const Obfuscation& o) {
  const int64_t all[] = {o.jc, o.jmin, o.jmax, o.s1, o.s2, o.h1, o.h2, o.h3, o.h4};
  const char* names[] = {"jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"};
  for (int i = 0; i < 9; ++i)
    if (all[i] < 0) return fail(strf("inconsistent obfuscation set: %s=%d is negative", names[i], all[i]));
  for (int i = 5; i < 9; ++i)
    if (all[i] > 0xffffffffLL)
      return fail(strf("inconsistent obfuscation set: %s=%d does not fit in 32 bits", names[i], all[i]));
  for (int i = 5; i < 9; ++i)
    for (int j = i + 1; j < 9; ++j)
      if (all[i] == all[j])
        return fail(strf("inconsistent obfuscation set: %s and %s are both %d", names[i], names[j], all[i]));
  if (o.jc > kMaxJunkCount)
    return fail(strf("inconsistent obfuscation set: jc=%d is above %d", o.jc, kMaxJunkCount));
  if (o.s1 + int64_t(kInitiationSize) > int64_t(kMaxDatagram))
    return fail(strf("inconsistent obfuscation set: s1=%d makes an initiation longer than %d bytes", o.s1,
                     kMaxDatagram));
  if (o.s2 + int64_t(kResponseSize) > int64_t(kMaxDatagram))
    return fail(strf("inconsistent obfuscation set: s2=%d makes a response longer than %d bytes", o.s2,
                     kMaxDatagram));
  if (o.s1 + int64_t(kInitiationSize) == o.s2 + int64_t(kResponseSize))
    return fail(strf("inconsistent obfuscation set: s1=%d and s2=%d give initiations and responses the same length",
                     o.s1, o.s2));
  if (o.jc > 0 && o.jmin > o.jmax)
    return fail(strf("inconsistent obfuscation set: jmin=%d is greater than jmax=%d", o.jmin, o.jmax));
  if (o.jc > 0 && o.jmax > int64_t(kMaxDatagram))
    return fail(strf("inconsistent obfuscation set: jmax=%d is above %d", o.jmax, kMaxDatagram));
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
