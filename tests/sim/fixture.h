// Each test gets a fresh temporary folder of its own. On Linux the simulated
// Windows keeps its files in it (the sim root), with the simulation's
// default settings, and forgets it afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tv::test {

// Whether the Windows tests run under Wine, which keeps no access lists on
// files (every folder reads as its Unix owner's) and has no reparse points.
bool underWine();

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string root_;  // the test's folder, removed afterwards
};

}  // namespace tv::test
