/*
 * Resets the simulated stack around each test and converts both ways between texts and the data
 * the stack uses, so a test can compare an interface's table rows with a plain list of strings.
 */
#include "winipcfg/fixture.h"

#include <arpa/inet.h>

namespace tv::winipcfg::test {

void NetTest::SetUp() {
  SimTest::SetUp();
  control::reset();
}

void NetTest::TearDown() {
  // Counted before the reset, so a table left unfreed fails the test that took it.
  EXPECT_EQ(control::liveMibTables(), 0u) << "a system table was not given back";
  control::reset();
  SimTest::TearDown();
}

std::vector<uint8_t> ip(const std::string& text) {
  uint8_t buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return {buf, buf + 4};
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return {buf, buf + 16};
  ADD_FAILURE() << "bad address " << text;
  return {};
}

IPNet net(const std::string& address, const std::string& mask) { return IPNet{ip(address), ip(mask)}; }

std::vector<std::string> addressesOf(LUID luid, AddressFamily family) {
  std::vector<std::string> out;
  for (const auto& a : sim::net::addresses(family))
    if (a.InterfaceLUID == luid)
      out.push_back(sim::net::textOf(a.Address) + "/" + std::to_string(a.OnLinkPrefixLength));
  return out;
}

std::vector<std::string> routesOf(LUID luid, AddressFamily family) {
  std::vector<std::string> out;
  for (const auto& r : sim::net::routes(family))
    if (r.InterfaceLUID == luid)
      out.push_back(sim::net::textOf(r.DestinationPrefix.Prefix) + "/" +
                    std::to_string(r.DestinationPrefix.PrefixLength) + " via " + sim::net::textOf(r.NextHop) +
                    " metric " + std::to_string(r.Metric));
  return out;
}

}  // namespace tv::winipcfg::test
