// Runs against the simulation on Linux and the real Windows under Wine.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "sys/child_process.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

// Joining two random numbers makes it very unlikely that two runs pick the same name. That matters
// most for the mutex tests, whose names are visible to other processes of the session.
std::string uniqueName(std::string_view prefix) {
  std::random_device rd;
  return std::string(prefix) + std::to_string(rd()) + "." + std::to_string(rd());
}

TEST(Environment, SetGetUnset) {
  std::string name = uniqueName("TV_TEST_VAR_");
  EXPECT_EQ(getEnvironmentVariable(name).error().systemCode(), ERROR_ENVVAR_NOT_FOUND);
  // The non-ASCII letters take more than one UTF-8 byte each, so a lossy conversion in either
  // direction would show in the comparison below.
  ASSERT_TRUE(setEnvironmentVariable(name, "value with spaces, ünïcødé"));
  EXPECT_EQ(getEnvironmentVariable(name).value_or("?"), "value with spaces, ünïcødé");
  ASSERT_TRUE(unsetEnvironmentVariable(name));
  EXPECT_EQ(getEnvironmentVariable(name).error().systemCode(), ERROR_ENVVAR_NOT_FOUND);
  // Unsetting twice is not an error.
  EXPECT_TRUE(unsetEnvironmentVariable(name));
}

TEST(Environment, NamesIgnoreCase) {
  std::string name = uniqueName("Tv_Test_Case_");
  ASSERT_TRUE(setEnvironmentVariable(name, "one"));
  std::string upper = name;
  // std::toupper is undefined for negative values, hence the cast to unsigned char. Digits and the
  // dot stay as they are; only the mixed-case prefix changes.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(getEnvironmentVariable(upper).value_or("?"), "one");
  ASSERT_TRUE(setEnvironmentVariable(upper, "two"));
  EXPECT_EQ(getEnvironmentVariable(name).value_or("?"), "two");
  // Unsetting through one spelling and reading through the other shows that both name a single
  // variable.
  ASSERT_TRUE(unsetEnvironmentVariable(upper));
  EXPECT_FALSE(getEnvironmentVariable(name));
}

TEST(Environment, EmptyAndLongValues) {
  std::string name = uniqueName("TV_TEST_LONG_");
  ASSERT_TRUE(setEnvironmentVariable(name, ""));
  // A variable set to "" must stay distinct from a missing one: the read succeeds with an empty
  // value instead of failing with ERROR_ENVVAR_NOT_FOUND.
  auto empty = getEnvironmentVariable(name);
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, "");
  // 5003 characters in all. The different tail makes a cut or misplaced end visible, which a run
  // of equal letters would hide.
  std::string longValue(5000, 'x');
  longValue += "end";
  ASSERT_TRUE(setEnvironmentVariable(name, longValue));
  EXPECT_EQ(getEnvironmentVariable(name).value_or("?"), longValue);
  ASSERT_TRUE(unsetEnvironmentVariable(name));
}

TEST(Environment, BadNamesAreRefused) {
  // The explicit length 3 keeps the NUL inside the name; built from the pointer alone, the view
  // would end after "A".
  for (std::string_view bad : {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3)}) {
    EXPECT_FALSE(setEnvironmentVariable(bad, "x")) << bad;
  }
  EXPECT_FALSE(getEnvironmentVariable(""));
}

TEST(KnownFolders, ExistAndAreAbsolute) {
  for (auto f : {KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::ProgramFiles}) {
    auto path = getKnownFolderPath(f);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_FALSE(path->empty());
    // std::filesystem::path reads narrow strings in the native encoding, which on Windows need not
    // be UTF-8, so the path is converted to UTF-16 first.
    EXPECT_TRUE(std::filesystem::path(utf8::toUtf16(*path)).is_absolute()) << *path;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(utf8::toUtf16(*path)))) << *path;
  }
  // Both sides fall back to "", so two failed lookups would compare equal and fail the check too.
  EXPECT_NE(getKnownFolderPath(KnownFolder::LocalAppData).value_or(""),
            getKnownFolderPath(KnownFolder::RoamingAppData).value_or(""));
}

TEST(Process, LanguageHostAndElevationAnswer) {
  EXPECT_NE(getUserDefaultUILanguage(), 0);
  auto host = getComputerNameEx();
  ASSERT_TRUE(host) << host.error().text();
  EXPECT_FALSE(host->empty());
  // A dot would mean a domain-qualified name; only the host label is wanted.
  EXPECT_EQ(host->find('.'), std::string::npos);
  (void)isProcessElevated();  // must answer without failing either way
}

TEST(Process, TickCountIsMonotonic) {
  uint64_t last = getTickCount64();
  EXPECT_GT(last, 0u);
  for (int i = 0; i < 10000; ++i) {
    uint64_t now = getTickCount64();
    // Equal readings are allowed, because the loop runs much faster than the tick count advances.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Process, TokenQueryNeedsAnOpenToken) {
  auto r = getTokenInformation(nullptr, kTokenElevation);
  EXPECT_FALSE(r);
  auto token = openProcessToken(kTokenQuery);
  ASSERT_TRUE(token) << token.error().text();
  auto info = getTokenInformation(token->get(), kTokenElevation);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->bytes().size(), sizeof(TokenElevation));
  EXPECT_NE(info->as<TokenElevation>(), nullptr);
  EXPECT_EQ(info->as<TokenUser>(), nullptr) << "a record larger than what the system wrote";
}

TEST(Mutex, SameNameInOneProcessAlreadyExists) {
  std::string name = "Local\\" + uniqueName("TavrinTest.");
  auto first = createMutex(name);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->alreadyExists);
  auto second = createMutex(name);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(second->alreadyExists);
  EXPECT_NE(first->handle.get(), second->handle.get());
  // The mutex lives while any handle does.
  first->handle.reset();
  // The temporary result closes its own handle at the end of this statement. The last check relies
  // on that: after second is reset, no handle may be left.
  EXPECT_TRUE(createMutex(name)->alreadyExists);
  second->handle.reset();
  EXPECT_FALSE(createMutex(name)->alreadyExists);
}

TEST(Mutex, CloseOfAnUnknownHandleFails) {
  EXPECT_FALSE(closeHandle(reinterpret_cast<void*>(uintptr_t{0x7FFF0})));
}

// The second process of the mutex test: told by the environment which name
// to open and what to expect.
TEST(MutexChild, Probe) {
  auto name = getEnvironmentVariable("TV_TEST_MUTEX_NAME");
  // In a plain run of the whole binary the variable is missing, so the probe skips itself.
  if (!name) GTEST_SKIP() << "only run as a child of Mutex.SeenFromASecondProcess";
  auto expect = getEnvironmentVariable("TV_TEST_MUTEX_EXPECT").value_or("");
  auto m = createMutex(*name);
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->alreadyExists, expect == "exists");
}

TEST(Mutex, SeenFromASecondProcess) {
  std::string name = "Local\\" + uniqueName("TavrinTest.Single.");
  // The child reads these variables from the environment it inherits, so they must be set before
  // runSelf. Without the name the probe would only skip, which does not count as a failure.
  ASSERT_TRUE(setEnvironmentVariable("TV_TEST_MUTEX_NAME", name));
  {
    auto held = createMutex(name);
    ASSERT_TRUE(held);
    ASSERT_FALSE(held->alreadyExists);
    ASSERT_TRUE(setEnvironmentVariable("TV_TEST_MUTEX_EXPECT", "exists"));
    EXPECT_EQ(test::runSelf("MutexChild.Probe"), 0);
  }
  // Closed here: the next process makes it anew.
  ASSERT_TRUE(setEnvironmentVariable("TV_TEST_MUTEX_EXPECT", "new"));
  EXPECT_EQ(test::runSelf("MutexChild.Probe"), 0);
  (void)unsetEnvironmentVariable("TV_TEST_MUTEX_NAME");
  (void)unsetEnvironmentVariable("TV_TEST_MUTEX_EXPECT");
}

}  // namespace
}  // namespace tv::sys
