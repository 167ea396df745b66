// Two protocol cores wired to each other in memory, with a manual clock.
#pragma once

#include <functional>
#include <vector>

#include "awg/core.h"
#include "manual_clock.h"

namespace tv::awg::test {

Key keyFromHex(const char* hex);
std::vector<uint8_t> hexBytes(const char* hex);
std::vector<uint8_t> ipv4Packet(const char* src, const char* dst, size_t payload, uint8_t fill = 0xab);
Endpoint ep(const char* text);

struct Node {
  explicit Node(ManualClock& c, const char* endpoint) : core(c), at(ep(endpoint)) {}
  Core core;
  Endpoint at;
  Key priv = generatePrivateKey();
  Key pub = *publicKey(priv);
  Outbox out;
  std::vector<std::vector<uint8_t>> received;
  bool underLoad = false;
  std::shared_ptr<Peer> peer() {
    std::lock_guard lock(core.mutex());
    return core.peersLocked().empty() ? nullptr : core.peersLocked().front();
  }
};

struct Traffic {
  int junk = 0, initiations = 0, responses = 0, cookies = 0, transports = 0;
};

class Link {
 public:
  Link(ManualClock& c, Node& a, Node& b) : clock_(c), a_(a), b_(b) {}
  // Delivers every datagram in both outboxes, and what they cause, until
  // both are empty. `drop` may hold back single datagrams.
  void pump();
  // Moves the clock in steps of `step`, ticking both cores and pumping.
  void advance(Time d, Time step = 1s);
  std::function<bool(const Node& to, const Datagram&)> drop;
  std::vector<Datagram> held;  // what `drop` took, addressed to b
  Traffic toA, toB;

 private:
  void deliver(Node& from, Node& to, Traffic& t);
  ManualClock& clock_;
  Node& a_;
  Node& b_;
};

// a knows b's endpoint; b learns a's from the handshake.
void pairUp(Node& a, Node& b, const Obfuscation& oa = {}, const Obfuscation& ob = {});

}  // namespace tv::awg::test
