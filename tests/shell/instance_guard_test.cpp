// The administrators' guard against the simulated Windows: a second take on
// the machine sees the first, and the guard goes with its holder. (Wine 8
// has no private namespaces: its CreateBoundaryDescriptorW is a stub that
// returns NULL, so there the start goes on without the guard, logged.)
#include "shell/instance_guard.h"

#include <gtest/gtest.h>

#include "sim/base/control.h"
#include "sim/fixture.h"
#include "tunnel/log_capture.h"

namespace tv::shell {
namespace {

class Guard : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    sim::control::setElevated(true);  // as the program always runs
  }
};

TEST_F(Guard, ASecondHolderSeesTheFirstUntilItLetsGo) {
  tunnel::testing::LogCapture log;  // says why, when the guard cannot be had
  std::optional<InstanceGuard> first(InstanceGuard::take(false));
  ASSERT_TRUE(first->held()) << log.text();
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
