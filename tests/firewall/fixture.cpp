/*
 * Puts the simulated engine into the same state before each engine test and checks afterwards that
 * its memory was given back. The helpers turn address text into bytes and back, and name the
 * running executable in the engine's form.
 */
#include "fixture.h"

#include <arpa/inet.h>
#include <climits>
#include <unistd.h>

#include "firewall/firewall.h"
#include "sim/base/control.h"

namespace tv::test {

void EngineTest::SetUp() {
  SimTest::SetUp();
  sim::wfp::reset();
  sim::control::setElevated(true);
}

void EngineTest::TearDown() {
  firewall::DisableFirewall();
  // Counted after the kill switch is off and before the reset, so the figure is what the code
  // under test left behind.
  EXPECT_EQ(sim::wfp::liveAllocations(), 0u) << "engine memory not given back";
  sim::wfp::reset();
  sim::control::setElevated(std::nullopt);
  SimTest::TearDown();
}

std::vector<uint8_t> ip(const std::string& text) {
  std::vector<uint8_t> out(16);
  // Text that is not IPv6 is parsed as IPv4 into a vector cut to 4 bytes, so the length tells the
  // family.
  if (inet_pton(AF_INET6, text.c_str(), out.data()) == 1) return out;
  out.resize(4);
  if (inet_pton(AF_INET, text.c_str(), out.data()) == 1) return out;
  ADD_FAILURE() << "bad address " << text;
  return {};
}

std::string ipText(const std::vector<uint8_t>& a) {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(a.size() == 4 ? AF_INET : AF_INET6, a.data(), buf, sizeof buf);
  return buf;
}

std::vector<uint8_t> thisExecutableAppId() {
  char path[PATH_MAX];
  // readlink writes no terminator, so the view below takes its length from n; a failure gives an
  // empty path.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return sim::wfp::appIdForPath(std::string_view(path, n > 0 ? static_cast<size_t>(n) : 0));
}

}  // namespace tv::test
