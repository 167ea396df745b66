/*
 * Exercises the simulated named mutexes through sys::createMutex: where they are stored, which
 * names mean the same mutex, which are refused, and when a handle closes. SimTest gives each test
 * a fresh root, so names from one test do not meet those of another. A mutex lasts as long as its
 * result object is held, so the tests that expect alreadyExists keep the first result alive while
 * they create the second.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using MutexSim = SimTest;

TEST_F(MutexSim, TheLockFileLivesUnderTheRoot) {
  auto m = sys::createMutex("Local\\TavrinVPN.SingleInstance");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->alreadyExists);
  bool found = false;
  // Searches the whole tree for a part of the name, so the test does not depend on subfolders or
  // on what surrounds the name in the file name.
  for (auto& e : std::filesystem::recursive_directory_iterator(root_ + "/mutex"))
    found |= e.path().filename().string().find("TavrinVPN.SingleInstance") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(MutexSim, NamespacesAndCaseMakeDifferentMutexes) {
  auto local = sys::createMutex("Local\\Name");
  auto global = sys::createMutex("Global\\Name");
  auto bare = sys::createMutex("Name");  // the session namespace, as Local
  // Mutex names are case-sensitive, unlike Windows environment variable names.
  auto other = sys::createMutex("Local\\NAME");
  ASSERT_TRUE(local && global && bare && other);
  EXPECT_FALSE(local->alreadyExists);
  EXPECT_FALSE(global->alreadyExists);
  EXPECT_TRUE(bare->alreadyExists);
  EXPECT_FALSE(other->alreadyExists);
}

TEST_F(MutexSim, BadNamesFail) {
  EXPECT_EQ(sys::createMutex("Nowhere\\Name").error().systemCode(), ERROR_INVALID_NAME);
  // After the namespace prefix a backslash is not allowed in the name.
  EXPECT_EQ(sys::createMutex("Local\\a\\b").error().systemCode(), ERROR_INVALID_NAME);
  EXPECT_EQ(sys::createMutex(std::string(300, 'n')).error().systemCode(), ERROR_FILENAME_EXCED_RANGE);
  // The explicit length 3 carries the NUL into the name; a plain literal would end at "a".
  EXPECT_EQ(sys::createMutex(std::string_view("a\0b", 3)).error().systemCode(), ERROR_INVALID_NAME);
}

TEST_F(MutexSim, LongUnicodeNamesWork) {
  std::string name = "Local\\";
  // With its prefix the name has 256 characters, under the Windows limit of 260, yet its bytes
  // exceed the 255 that Linux usually allows in one file name.
  for (int i = 0; i < 250; ++i) name += "Ж";  // 250 characters, 500 bytes of UTF-8
  auto a = sys::createMutex(name);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_FALSE(a->alreadyExists);
  EXPECT_TRUE(sys::createMutex(name)->alreadyExists);
}

TEST_F(MutexSim, UnnamedMutexesAreNeverShared) {
  auto a = sys::createMutex("");
  auto b = sys::createMutex("");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->alreadyExists);
  EXPECT_FALSE(b->alreadyExists);
}

TEST_F(MutexSim, HandlesAreClosed) {
  size_t before = control::openHandles();
  {
    auto m = sys::createMutex("Local\\Counted");
    ASSERT_TRUE(m);
    EXPECT_EQ(control::openHandles(), before + 1);
  }
  EXPECT_EQ(control::openHandles(), before);
}

}  // namespace
}  // namespace tv::sim
