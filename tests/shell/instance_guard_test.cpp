// The administrators' guard on the system itself (under Wine too): a second
// take on the machine sees the first, and the guard goes with its holder.
#include "shell/instance_guard.h"

#include <gtest/gtest.h>

#include "sim/fixture.h"
#ifndef _WIN32
#include "sim/base/control.h"
#endif

namespace tv::shell {
namespace {

class Guard : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
#ifndef _WIN32
    sim::control::setElevated(true);  // as the program always runs
#endif
  }
};

TEST_F(Guard, ASecondHolderSeesTheFirstUntilItLetsGo) {
  std::optional<InstanceGuard> first(InstanceGuard::take(false));
  EXPECT_TRUE(first->held());
  {
    auto second = InstanceGuard::take(true);
    EXPECT_TRUE(second.anotherRuns());
    EXPECT_FALSE(second.held());
  }
  first.reset();
  auto third = InstanceGuard::take(false);
  EXPECT_TRUE(third.held());
}

}  // namespace
}  // namespace tv::shell
