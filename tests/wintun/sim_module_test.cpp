// The simulated Wintun library as the binding and the adapter layer see it.
#include <gtest/gtest.h>

#include "child_check.h"

#include <cstdlib>
#include <filesystem>

#include "sim/net/netstack.h"
#include "sim/wintun/wintun_control.h"
#include "sys/seam.h"
#include "sys/winerror.h"
#include "wintun/install.h"
#include "wintun/wintun.h"

namespace tv::wintun {
namespace {
namespace fs = std::filesystem;

// 131072 bytes, a power of two as StartSession requires, and small enough to fill with a few large
// packets.
constexpr uint32_t kRing = 0x20000;

// Runs in a child process and must end in std::exit(0), which the parent takes as success; a
// failed CHECK exits with 1.
void adapterScenario() {
  auto dir = fs::temp_directory_path() / "tv-sim-wintun";
  auto path = installLibrary(embeddedLibrary(), embeddedLibraryDigest(), dir.string());
  CHECK(path.has_value());
  SetDLLPath(*path, std::string(embeddedLibraryDigest()));
  CHECK(!RunningVersion());  // no driver before the first adapter
  Guid g{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  auto a = CreateAdapter("Tavrin", "WireGuard", &g);
  CHECK(a.has_value());
  // Kept in a variable because the lookups after Close still need it.
  uint64_t luid = (*a)->LUID();
  auto iface = sim::net::findInterface(luid);
  CHECK(iface && iface->alias == "Tavrin" && iface->guid == g);
  CHECK(RunningVersion().value_or(0) == 14);

  CHECK(!(*a)->StartSession(12345));  // not a power of two
  auto s = (*a)->StartSession(kRing);
  CHECK(s.has_value());
  CHECK(s->ReceivePacket().error().systemCode() == ERROR_NO_MORE_ITEMS);

  const uint8_t packet[] = {0x45, 0, 0, 20};
  CHECK(sim::wintun::inject(luid, packet));
  auto p = s->ReceivePacket();
  CHECK(p && p->size() == 4 && (*p)[0] == 0x45);
  s->ReleaseReceivePacket(*p);

  auto out = s->AllocateSendPacket(1000);
  CHECK(out.has_value());
  (*out)[0] = 0x60;
  s->SendPacket(*out);
  // Takes the packet out of the send ring as well, so the count below starts from an empty ring.
  auto sent = sim::wintun::takeSent(luid);
  CHECK(sent.size() == 1 && sent[0].size() == 1000 && sent[0][0] == 0x60);

  // The send ring fills up until the system takes its packets.
  int n = 0;
  for (;; ++n) {
    auto b = s->AllocateSendPacket(60000);
    if (!b) {
      CHECK(b.error().systemCode() == ERROR_BUFFER_OVERFLOW);
      break;
    }
    s->SendPacket(*b);
  }
  // Two packets of 60000 bytes take a little over 120000 of the ring's 131072 bytes; a third would
  // need about 180000 and is refused.
  CHECK(n == 2);
  sim::wintun::takeSent(luid);
  CHECK(s->AllocateSendPacket(60000).has_value());

  (*a)->Close();
  CHECK(!sim::net::findInterface(luid));
  // The session object outlives its adapter: receiving then reports the end of the data instead of
  // an empty queue, and End must still be callable.
  CHECK(s->ReceivePacket().error().systemCode() == ERROR_HANDLE_EOF);
  s->End();
  fs::remove_all(dir);
  std::exit(0);
}

// The digest is computed from the damaged bytes themselves, so both digest comparisons pass and
// the failure has to come from loading the file: 193 is ERROR_BAD_EXE_FORMAT.
void damagedScenario() {
  auto dir = fs::temp_directory_path() / "tv-sim-wintun-bad";
  std::vector<uint8_t> bytes = {'M', 'Z', 0, 1};
  auto path = installLibrary(bytes, sha256Hex(bytes), dir.string());
  CHECK(path.has_value());
  SetDLLPath(*path, sha256Hex(bytes));
  auto a = CreateAdapter("Tavrin", "WireGuard", nullptr);
  CHECK(!a && a.error().systemCode() == 193);
  fs::remove_all(dir);
  std::exit(0);
}

TEST(SimWintun, AdapterJoinsTheNetworkAndMovesPackets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(adapterScenario(), ::testing::ExitedWithCode(0), "");
}

TEST(SimWintun, DamagedLibraryFileDoesNotLoad) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(damagedScenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tv::wintun
