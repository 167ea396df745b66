/*
 * Tests how Proc objects find functions by library and name, with fake libraries in place of real
 * ones. The tests share the name tvtest.dll, and those that install it uninstall it at their end,
 * so that the next one starts without its entries.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

int32_t answer(int32_t x) { return x + 1; }
int32_t otherAnswer(int32_t x) { return x * 10; }

Proc<int32_t(int32_t)> kOptional("tvtest.dll", "Later");
Proc<int32_t(int32_t)> kRequired("tvtest.dll", "Missing");
Proc<int32_t(int32_t)> kReplaced("tvtest.dll", "Answer");

TEST(Seam, OptionalMissingIsAValueAndIsRetried) {
  // Installed in mixed case but looked up in lower case: library names must match whatever their
  // case.
  installLibrary("TvTest.dll", {{"Answer", reinterpret_cast<ProcAddr>(&answer)}});
  auto r = kOptional.find();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_PROC_NOT_FOUND);
  // The same Proc object has just failed, so this passes only if a failure is not remembered.
  replaceProc("tvtest.dll", "Later", reinterpret_cast<ProcAddr>(&answer));
  auto again = kOptional.find();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)(1), 2);
  uninstallLibrary("tvtest.dll");
}

TEST(Seam, MissingLibraryIsModNotFound) {
  Proc<int32_t(int32_t)> p("no-such-library-here.dll", "X");
  auto r = p.find();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_MOD_NOT_FOUND);
}

TEST(SeamDeathTest, RequiredMissingIsFatalAndNamesIt) {
  installLibrary("tvtest.dll", {});
  EXPECT_DEATH(kRequired(1), "Missing.*tvtest.dll");
  uninstallLibrary("tvtest.dll");
}

TEST(Seam, ReplaceAndHideTakeEffectAfterFirstUse) {
  installLibrary("tvtest.dll", {{"Answer", reinterpret_cast<ProcAddr>(&answer)}});
  EXPECT_EQ(kReplaced(1), 2);
  // kReplaced has already resolved to answer, so 10 instead of 2 shows that the earlier result was
  // dropped.
  replaceProc("tvtest.dll", "Answer", reinterpret_cast<ProcAddr>(&otherAnswer));
  EXPECT_EQ(kReplaced(1), 10);
  hideProc("tvtest.dll", "Answer");
  EXPECT_EQ(kReplaced.find().error().systemCode(), ERROR_PROC_NOT_FOUND);
  uninstallLibrary("tvtest.dll");
}

TEST(Seam, ConcurrentFirstUseResolvesOnce) {
  installLibrary("tvtest.dll", {{"Answer", reinterpret_cast<ProcAddr>(&answer)}});
  // A local Proc that no earlier test has resolved, so the eight threads race on its first use;
  // each adds answer(1) = 2, giving 16.
  Proc<int32_t(int32_t)> p("tvtest.dll", "Answer");
  std::atomic<int> sum{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { sum += p(1); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(sum.load(), 16);
  uninstallLibrary("tvtest.dll");
}

#ifdef _WIN32
TEST(Seam, RealSystemLibrary) {
  Proc<uint64_t()> tick("kernel32.dll", "GetTickCount64");
  EXPECT_GT(tick(), 0u);
}
#endif

}  // namespace
}  // namespace tv::sys
