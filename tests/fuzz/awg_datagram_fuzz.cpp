// Feeds arbitrary datagrams to a core that has a peer and a session, under
// random obfuscation values taken from the input's first bytes.
#include <cstring>

#include "awg/core.h"
#include "awg/manual_clock.h"

using namespace tv::awg;

namespace {

struct Fixture {
  ManualClock clock;
  Core core{clock};
  Fixture() {
    std::lock_guard l(core.mutex());
    core.setPrivateKeyLocked(generatePrivateKey());
    auto p = core.addPeerLocked(*publicKey(generatePrivateKey()));
    p->allowed = {*parsePrefix("0.0.0.0/0")};
    p->endpoint = *parseEndpoint("192.0.2.1:1");
    Outbox none;
    core.upLocked(none);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  Obfuscation o;
  if (size >= 2) {
    o.s1 = data[0] % 64;
    o.s2 = data[1] % 64;
    if (!checkObfuscation(o)) o = {};  // the device holds no other set
    data += 2;
    size -= 2;
  }
  (void)classify(o, Bytes(data, size));
  {
    std::lock_guard l(f.core.mutex());
    f.core.setObfuscationLocked(o);
  }
  Outbox out;
  f.core.receive(Bytes(data, size), *parseEndpoint("192.0.2.9:9"), out, size % 2 == 1);
  f.core.tick(out);
  // Parsers of addresses and IP headers on the same bytes.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parseEndpoint(text);
  (void)parsePrefix(text);
  (void)packetLength(Bytes(data, size));
  return 0;
}
