// Sealing and opening one 1420-byte packet through the device's own path:
// routing and key choice under the core's lock, sealing, then session
// lookup, opening and the replay/timer bookkeeping on the other side; and
// the same path while a flood of handshake initiations arrives.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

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

// Two cores with a session and the buffers of one packet's round trip.
struct DataPath {
  Pair pair;
  Aead aead;
  std::vector<uint8_t> pkt = Pair::packet();
  std::vector<uint8_t> buf = std::vector<uint8_t>(kPacketBuffer);
  Outbox control;

  // One packet through the device's split path: routing and key choice
  // under a's lock, sealing, then lookup, opening and bookkeeping at b.
  bool roundTrip() {
    Outgoing og;
    {
      std::lock_guard l(pair.a.mutex());
      if (!pair.a.prepareOutgoingLocked(pkt, og, control)) return false;
    }
    std::memcpy(buf.data() + kTransportHeader, pkt.data(), pkt.size());
    size_t n = Core::seal(aead, og, buf.data(), pkt.size());
    Incoming in;
    {
      std::lock_guard l(pair.b.mutex());
      if (!pair.b.lookupIncomingLocked(Bytes(buf.data(), n), in)) return false;
    }
    int m = Core::open(aead, in, std::span(buf.data(), n));
    if (m < 0) return false;
    std::lock_guard l(pair.b.mutex());
    control.clear();
    return pair.b.acceptIncomingLocked(in, Bytes(buf.data() + kTransportHeader, size_t(m)), n, pair.ea, control) ==
           pkt.size();
  }
};

void SealOpen1420(benchmark::State& state) {
  DataPath path;
  for (auto _ : state)
    if (!path.roundTrip()) state.SkipWithError("packet lost");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(path.pkt.size()));
}
BENCHMARK(SealOpen1420);

// Initiations with a valid mac1 from keys b does not know: each costs b an
// X25519 before it is dropped. Anyone who knows b's public key can send them.
std::vector<std::vector<uint8_t>> floodOf(const Core& b, size_t n) {
  Key responder;
  {
    std::lock_guard l(b.mutex());
    responder = b.identityLocked()->pub;
  }
  const char label[] = "mac1----";
  auto mac1Key = *hash({Bytes(reinterpret_cast<const uint8_t*>(label), 8), responder});
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < n; ++i) {
    Identity id;
    id.priv = generatePrivateKey();
    id.pub = *publicKey(id.priv);
    Key shared;
    NoiseState st;
    std::vector<uint8_t> msg(kInitiationSize);
    if (!x25519(shared, id.priv, responder) || !writeInitiation(st, id, responder, shared, 1, msg)) return {};
    putU32(msg.data(), 1);
    auto m1 = *mac(mac1Key, Bytes(msg).first(kInitMac1));
    std::memcpy(msg.data() + kInitMac1, m1.data(), 16);
    out.push_back(std::move(msg));
  }
  return out;
}

// Data-plane throughput while a flood of such initiations reaches the
// receiving core from another thread, against the same without the flood,
// in one run: "ratio" is flooded packets per second over quiet ones.
void DataPlaneUnderHandshakeFlood(benchmark::State& state) {
  DataPath path;
  auto flood = floodOf(path.pair.b, 16);
  if (flood.empty()) state.SkipWithError("cannot forge initiations");
  constexpr int kPackets = 2000;
  auto measure = [&](bool flooded) {
    std::atomic<bool> stop{false};
    std::thread attacker;
    if (flooded)
      attacker = std::thread([&] {
        Outbox out;
        Endpoint from = *parseEndpoint("198.51.100.7:4000");
        for (size_t i = 0; !stop.load(std::memory_order_relaxed); ++i)
          path.pair.b.receive(flood[i % flood.size()], from, out);
      });
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPackets; ++i)
      if (!path.roundTrip()) state.SkipWithError("packet lost");
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    stop = true;
    if (attacker.joinable()) attacker.join();
    return kPackets / took.count();
  };
  double quiet = 0, flooded = 0;
  for (auto _ : state) {
    quiet += measure(false);
    flooded += measure(true);
  }
  state.counters["quiet_pps"] = quiet / double(state.iterations());
  state.counters["flood_pps"] = flooded / double(state.iterations());
  state.counters["ratio"] = flooded / quiet;
}
BENCHMARK(DataPlaneUnderHandshakeFlood)->Iterations(5)->Unit(benchmark::kMillisecond);

// The bare cipher for comparison: what libgcrypt alone costs.
void BareChaChaPoly1420(benchmark::State& state) {
  Aead aead;
  Key k = generatePrivateKey();
  std::vector<uint8_t> buf(1420 + 16);
  uint64_t c = 0;
  for (auto _ : state) {
    bool ok = aead.seal(k, c, Bytes(buf.data(), 1420), Bytes(), buf.data()) &&
              aead.open(k, c, Bytes(buf.data(), 1436), Bytes(), buf.data());
    if (!ok) state.SkipWithError("cipher failed");
    ++c;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 1420);
}
BENCHMARK(BareChaChaPoly1420);

}  // namespace
}  // namespace tv::awg
