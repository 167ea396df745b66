// Sealing and opening one 1420-byte packet through the device's own path:
// routing and key choice under the core's lock, sealing, then session
// lookup, opening and the replay/timer bookkeeping on the other side.
#include <benchmark/benchmark.h>

#include <cstring>

#include "awg/config.h"
#include "awg/core.h"
#include "awg/pipeline.h"
#include "awg/manual_clock.h"

namespace tv::awg {
namespace {

struct Pair {
  ManualClock clock;
  Core a{clock}, b{clock};
  Endpoint ea = *parseEndpoint("192.0.2.1:1"), eb = *parseEndpoint("192.0.2.2:2");

  Pair() {
    Key pa = generatePrivateKey(), pb = generatePrivateKey();
    Outbox none;
    {
      std::lock_guard l(a.mutex());
      a.setPrivateKeyLocked(pa);
      auto p = a.addPeerLocked(*publicKey(pb));
      p->endpoint = eb;
      p->allowed = {*parsePrefix("10.0.0.2/32")};
      a.upLocked(none);
    }
    {
      std::lock_guard l(b.mutex());
      b.setPrivateKeyLocked(pb);
      auto p = b.addPeerLocked(*publicKey(pa));
      p->allowed = {*parsePrefix("10.0.0.1/32")};
      b.upLocked(none);
    }
    // Handshake in memory.
    Outbox oa, ob;
    a.send(packet(), oa);
    for (int i = 0; i < 4; ++i) {
      for (auto& d : oa.datagrams) b.receive(d.bytes, ea, ob);
      oa.clear();
      for (auto& d : ob.datagrams) a.receive(d.bytes, eb, oa);
      ob.clear();
    }
  }

  static std::vector<uint8_t> packet() {
    std::vector<uint8_t> p(1420, 0x5a);
    p[0] = 0x45;
    p[2] = uint8_t(p.size() >> 8);
    p[3] = uint8_t(p.size());
    uint8_t src[4] = {10, 0, 0, 1}, dst[4] = {10, 0, 0, 2};
    std::memcpy(p.data() + 12, src, 4);
    std::memcpy(p.data() + 16, dst, 4);
    return p;
  }
};

void SealOpen1420(benchmark::State& state) {
  Pair pair;
  Aead aead;
  auto pkt = Pair::packet();
  std::vector<uint8_t> buf(kPacketBuffer);
  Outbox control;
  for (auto _ : state) {
    Outgoing og;
    {
      std::lock_guard l(pair.a.mutex());
      if (!pair.a.prepareOutgoingLocked(pkt, og, control)) state.SkipWithError("no session");
    }
    std::memcpy(buf.data() + kTransportHeader, pkt.data(), pkt.size());
    size_t n = Core::seal(aead, og, buf.data(), pkt.size());
    Incoming in;
    {
      std::lock_guard l(pair.b.mutex());
      pair.b.lookupIncomingLocked(Bytes(buf.data(), n), in);
    }
    int m = Core::open(aead, in, std::span(buf.data(), n));
    size_t len;
    {
      std::lock_guard l(pair.b.mutex());
      len = pair.b.acceptIncomingLocked(in, Bytes(buf.data() + kTransportHeader, size_t(m)), n, pair.ea, control);
    }
    if (len != pkt.size()) state.SkipWithError("packet lost");
    control.clear();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pkt.size()));
}
BENCHMARK(SealOpen1420);

// The bare cipher for comparison: what libgcrypt alone costs.
void BareChaChaPoly1420(benchmark::State& state) {
  Aead aead;
  Key k = generatePrivateKey();
  std::vector<uint8_t> buf(1420 + 16);
  uint64_t c = 0;
  for (auto _ : state) {
    aead.seal(k, c, Bytes(buf.data(), 1420), Bytes(), buf.data());
    aead.open(k, c, Bytes(buf.data(), 1436), Bytes(), buf.data());
    ++c;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1420);
}
BENCHMARK(BareChaChaPoly1420);

}  // namespace
}  // namespace tv::awg
