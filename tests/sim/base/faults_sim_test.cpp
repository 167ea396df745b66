/*
 * Checks the fault injection layer through real wrapper calls, mostly sys::createMutex, whose
 * underlying CreateMutexW calls are counted, logged and made to fail on demand. A test plans a
 * failure with failCall, makes calls in a fixed order, then compares results with the pending,
 * fired and logged records. Those counts depend on exact call order, so an extra createMutex in a
 * test shifts its expected numbers.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "sim/base/control.h"
#include "sim/failure_table.h"
#include "sim/faults.h"
#include "sim/fixture.h"
#include "sys/seam.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using FaultsSim = SimTest;

// A procedure added to the table from a library not listed here fails the next test, even if the
// simulation installs it.
constexpr const char* kLibraries[] = {"kernel32.dll", "advapi32.dll", "crypt32.dll", "ole32.dll",
                                      "oleaut32.dll", "shell32.dll",  "user32.dll",  "wintun.dll",
                                      "iphlpapi.dll", "fwpuclnt.dll"};

// The table names nothing the simulation does not install, so that its
// facts stay the simulation's.
TEST_F(FaultsSim, EveryEntryIsAnInstalledProcedure) {
  for (const auto& p : faults::kProcedures) {
    bool found = false;
    for (const char* lib : kLibraries) found |= bool(sys::resolve(lib, std::string(p.name)));
    EXPECT_TRUE(found) << p.name;
  }
}

TEST_F(FaultsSim, FormsFollowTheConvention) {
  struct Case {
    const char* proc;
    faults::Failure first;
    size_t count;
  };
  // Each failure pairs the returned value with the last error; nullopt marks a form that sets
  // none, as when RegSetValueExW returns its error code directly.
  const Case cases[] = {
      {"CreateFileW", {~uint64_t{0}, ERROR_ACCESS_DENIED}, 5},
      {"WriteFile", {0, faults::kDiskFull}, 4},
      {"RegSetValueExW", {ERROR_ACCESS_DENIED, std::nullopt}, 3},
      {"CoTaskMemAlloc", {0, std::nullopt}, 1},
      {"WaitForSingleObject", {0xFFFFFFFF, ERROR_INVALID_HANDLE}, 2},
      {"CloseHandle", {}, 0},
      {"GetTickCount64", {}, 0},
  };
  for (const auto& c : cases) {
    auto f = faults::forms(c.proc);
    ASSERT_EQ(f.size(), c.count) << c.proc;
    // With a count of 0 the list is empty, so f[0] must not be read.
    if (c.count) EXPECT_EQ(f[0], c.first) << c.proc;
  }
}

TEST_F(FaultsSim, TheNthCallFromNowFailsWithoutReachingTheModel) {
  auto warm = sys::createMutex("");
  ASSERT_TRUE(warm);
  size_t handles = control::openHandles();
  // Counting starts here, so the warm call is not included: 2 means the second call below.
  faults::failCall("CreateMutexW", 2, faults::failureOf("CreateMutexW", ERROR_ACCESS_DENIED));
  auto first = sys::createMutex("");
  auto second = sys::createMutex("");
  auto third = sys::createMutex("");
  ASSERT_TRUE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().systemCode(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(third);
  EXPECT_EQ(control::openHandles(), handles + 2);  // the failed call made nothing
  EXPECT_EQ(faults::pendingFailures(), 0u);
  EXPECT_EQ(faults::firedFailures(), 1u);
  // The warm call and the failed one both count: 1 + 3 = 4.
  EXPECT_EQ(faults::callCount("CreateMutexW"), 4u);
}

TEST_F(FaultsSim, PlansForOneProcedureCountApart) {
  auto f = faults::failureOf("CreateMutexW", ERROR_ACCESS_DENIED);
  faults::failCall("CreateMutexW", 1, f);
  // Both plans count the first call, so this one fires on the second call, not two calls after the
  // first plan fires.
  faults::failCall("CreateMutexW", 2, f);
  EXPECT_FALSE(sys::createMutex(""));
  EXPECT_FALSE(sys::createMutex(""));
  EXPECT_TRUE(sys::createMutex(""));
}

TEST_F(FaultsSim, APlanForOneThreadLeavesTheOthers) {
  faults::startLog();
  ASSERT_TRUE(sys::createMutex(""));  // this thread is number 0
  // Joining at once keeps the thread numbering deterministic.
  std::thread([] { ASSERT_TRUE(sys::createMutex("")); }).join();  // number 1
  faults::failCall("CreateMutexW", 1, faults::failureOf("CreateMutexW", ERROR_ACCESS_DENIED), 1);
  EXPECT_TRUE(sys::createMutex(""));
  std::thread([] {
    // A new thread is number 2: the plan waits for thread 1.
    EXPECT_TRUE(sys::createMutex(""));
  }).join();
  EXPECT_EQ(faults::pendingFailures(), 1u);
}

TEST_F(FaultsSim, TheLogNamesStepThreadAndOccurrence) {
  faults::startLog();
  faults::step("one");
  ASSERT_TRUE(sys::createMutex(""));
  faults::step("two");
  std::thread([] { (void)sys::createMutex(""); }).join();
  faults::failCall("CreateMutexW", 1, faults::failureOf("CreateMutexW", ERROR_ACCESS_DENIED));
  (void)sys::createMutex("");
  // The call after this is left out of the log, which keeps the size at 3.
  faults::stopLog();
  (void)sys::createMutex("");
  std::vector<faults::Call> mutexCalls;
  for (auto& c : faults::log())
    if (c.proc == "CreateMutexW") mutexCalls.push_back(c);
  ASSERT_EQ(mutexCalls.size(), 3u);
  EXPECT_EQ(mutexCalls[0].step, "one");
  EXPECT_EQ(mutexCalls[0].thread, 0u);
  EXPECT_EQ(mutexCalls[1].step, "two");
  EXPECT_EQ(mutexCalls[1].thread, 1u);
  EXPECT_EQ(mutexCalls[1].threadOccurrence, 1u);
  // Third call over all threads, but only the second on thread 0, since thread 1 made one between.
  EXPECT_EQ(mutexCalls[2].occurrence, 3u);
  EXPECT_EQ(mutexCalls[2].threadOccurrence, 2u);
  EXPECT_TRUE(mutexCalls[2].failed);
}

}  // namespace
}  // namespace tv::sim
