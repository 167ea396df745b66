// A clean simulated engine for each test, elevated, and the kill switch off
// again afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/fixture.h"
#include "sim/wfp/wfp_control.h"

namespace tv::test {

class EngineTest : public SimTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

std::vector<uint8_t> ip(const std::string& text);  // 4 or 16 bytes
std::string ipText(const std::vector<uint8_t>& a);
std::vector<uint8_t> thisExecutableAppId();

}  // namespace tv::test
