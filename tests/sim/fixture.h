// Each test gets a fresh sim root in a temporary folder and the simulation's
// default settings.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tv::test {

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string root_;
};

}  // namespace tv::test
