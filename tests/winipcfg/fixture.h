// A fresh simulated machine per test: an empty network stack and registry in
// a sim root of its own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/fixture.h"
#include "sim/net/net_control.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg::test {

namespace control = sim::net::control;

class NetTest : public tv::test::SimTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

// 4- or 16-byte address of a text; fails the test on a bad text.
std::vector<uint8_t> ip(const std::string& text);
IPNet net(const std::string& address, const std::string& mask);
// The texts of the addresses of an interface and family, in table order.
std::vector<std::string> addressesOf(LUID luid, AddressFamily family);
// "dest/len via hop metric m" of the routes of an interface and family.
std::vector<std::string> routesOf(LUID luid, AddressFamily family);

}  // namespace tv::winipcfg::test
