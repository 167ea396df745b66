/*
 * Tests data protection per user, through sys::protectData and sys::unprotectData. The current
 * user chosen through control selects a key file below the test's root, and a blob opens just with
 * that key and the same entropy. The tests change one of these at a time, the user, the key file
 * or the entropy, and look at the result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "sim/control.h"
#include "sim/fixture.h"
#include "sys/dpapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using DpapiSim = SimTest;

constexpr std::string_view kEntropy = "Pelorin app blob key 7";

TEST_F(DpapiSim, AnotherUsersBlobFails) {
  control::setCurrentUser("alice");
  auto blob = sys::protectData("alice's token", kEntropy);
  ASSERT_TRUE(blob);
  control::setCurrentUser("bob");
  auto r = sys::unprotectData(*blob, kEntropy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_INVALID_DATA);
  // Going back to alice shows that the blob was intact, so the failure came from the change of
  // user.
  control::setCurrentUser("alice");
  EXPECT_EQ(sys::unprotectData(*blob, kEntropy).value_or(""), "alice's token");
}

TEST_F(DpapiSim, KeyFileIsPrivateAndMadeOnce) {
  control::setCurrentUser("carol");
  auto first = sys::protectData("x", kEntropy);
  ASSERT_TRUE(first);
  std::string key = root_ + "/dpapi/user-carol.key";
  struct stat st{};
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto mtime = st.st_mtim;
  ASSERT_TRUE(sys::protectData("y", kEntropy));
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  // An unchanged modification time shows that the second call reused the key instead of writing it
  // again.
  EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
  EXPECT_EQ(sys::unprotectData(*first, kEntropy).value_or(""), "x");
}

TEST_F(DpapiSim, ALostKeyMeansTheBlobIsLost) {
  auto blob = sys::protectData("secret", kEntropy);
  ASSERT_TRUE(blob);
  // Even a newly made key could not open the old blob.
  std::filesystem::remove_all(root_ + "/dpapi");
  auto r = sys::unprotectData(*blob, kEntropy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_INVALID_DATA);
}

TEST_F(DpapiSim, AKeyFileOthersCanReadIsRefused) {
  ASSERT_TRUE(sys::protectData("secret", kEntropy));
  std::string key = root_ + "/dpapi/user-" + control::user() + ".key";
  // The first protectData has created the file; 0644 now lets group and others read it.
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  EXPECT_FALSE(sys::protectData("secret", kEntropy));
}

TEST_F(DpapiSim, ConcurrentFirstUseAgreesOnOneKey) {
  control::setCurrentUser("dave");
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector never grows, so no lock is needed.
  for (size_t i = 0; i < blobs.size(); ++i)
    threads.emplace_back([&, i] { blobs[i] = sys::protectData("v" + std::to_string(i), kEntropy).value_or(""); });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < blobs.size(); ++i)
    EXPECT_EQ(sys::unprotectData(blobs[i], kEntropy).value_or("?"), "v" + std::to_string(i));
}

TEST_F(DpapiSim, OutputIsGivenBackWithLocalFree) {
  size_t before = control::liveAllocations();
  auto blob = sys::protectData("secret", kEntropy);
  ASSERT_TRUE(blob);
  ASSERT_TRUE(sys::unprotectData(*blob, kEntropy));
  // The failing path must free its memory too.
  ASSERT_FALSE(sys::unprotectData(*blob, "other"));
  EXPECT_EQ(control::liveAllocations(), before);
}

}  // namespace
}  // namespace tv::sim
