/*
 * Test support that stands in for a network between two protocol cores. Datagrams move from one
 * node's outbox into the other's core, and packets that core accepts collect in the receiving
 * node's list. Time passes only when the link advances the shared manual clock, so timers fire in
 * a repeatable order. Nodes need pairing before traffic can flow.
 */
#include "harness.h"

#include <cstring>

namespace tv::awg::test {

std::vector<uint8_t> hexBytes(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
    // Setting bit 0x20 folds upper case to lower, so "4F" gives 4 << 4 | 15 = 79. An odd last
    // digit is dropped.
    auto d = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.push_back(uint8_t(d(hex[i]) << 4 | d(hex[i + 1])));
  }
  return out;
}

Key keyFromHex(const char* hex) {
  Key k{};
  auto b = hexBytes(hex);
  // Short input leaves the key's tail zero; long input is cut.
  std::memcpy(k.data(), b.data(), std::min(b.size(), k.size()));
  return k;
}

std::vector<uint8_t> ipv4Packet(const char* src, const char* dst, size_t payload, uint8_t fill) {
  std::vector<uint8_t> p(20 + payload, fill);
  p[0] = 0x45;
  p[1] = 0;
  // Big-endian total length: a payload of 100 gives 120, bytes 0x00 0x78. Header bytes not set
  // here, the checksum included, keep the fill value.
  p[2] = uint8_t(p.size() >> 8);
  p[3] = uint8_t(p.size());
  p[8] = 64;
  p[9] = 17;
  auto s = parseIp(src), d = parseIp(dst);
  std::memcpy(p.data() + 12, s->bytes.data(), 4);
  std::memcpy(p.data() + 16, d->bytes.data(), 4);
  return p;
}

Endpoint ep(const char* text) { return *parseEndpoint(text); }

void Link::deliver(Node& from, Node& to, Traffic& t) {
  auto datagrams = std::move(from.out.datagrams);
  from.out.datagrams.clear();
  for (auto& d : datagrams) {
    if (!(d.to == to.at)) continue;
    Obfuscation o;
    {
      std::lock_guard lock(to.core.mutex());
      o = to.core.obfuscationLocked();
    }
    // Counted before the drop hook runs, so held datagrams show in the traffic totals too.
    switch (classify(o, d.bytes).kind) {
      case Kind::Junk: ++t.junk; break;
      case Kind::Initiation: ++t.initiations; break;
      case Kind::Response: ++t.responses; break;
      case Kind::CookieReply: ++t.cookies; break;
      case Kind::Transport: ++t.transports; break;
    }
    if (drop && drop(to, d)) {
      held.push_back(d);
      continue;
    }
    to.core.receive(d.bytes, from.at, to.out, to.underLoad);
  }
  for (auto& p : to.out.packets) to.received.push_back(std::move(p.packet));
  to.out.packets.clear();
}

void Link::pump() {
  // The cap of 100 rounds ends a run in which the cores keep answering each other.
  for (int i = 0; i < 100 && (!a_.out.datagrams.empty() || !b_.out.datagrams.empty()); ++i) {
    deliver(a_, b_, toB);
    deliver(b_, a_, toA);
  }
}

void Link::advance(Time d, Time step) {
  for (Time done{}; done < d; done += step) {
    // The last step is shortened to land exactly on d: 2500ms in 1s steps advances 1s, 1s, 500ms.
    clock_.advance(std::min(step, d - done));
    a_.core.tick(a_.out);
    b_.core.tick(b_.out);
    pump();
  }
}

void pairUp(Node& a, Node& b, const Obfuscation& oa, const Obfuscation& ob) {
  Outbox ignored;
  {
    std::lock_guard lock(a.core.mutex());
    a.core.setPrivateKeyLocked(a.priv);
    a.core.setObfuscationLocked(oa);
    auto p = a.core.addPeerLocked(b.pub);
    p->endpoint = b.at;
    p->allowed = {*parsePrefix("10.9.0.2/32")};
    a.core.upLocked(ignored);
  }
  {
    std::lock_guard lock(b.core.mutex());
    b.core.setPrivateKeyLocked(b.priv);
    b.core.setObfuscationLocked(ob);
    auto p = b.core.addPeerLocked(a.pub);
    p->allowed = {*parsePrefix("10.9.0.1/32")};
    b.core.upLocked(ignored);
  }
}

}  // namespace tv::awg::test
