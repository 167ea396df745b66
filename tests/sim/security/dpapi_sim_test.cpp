/*
 * Tests data protection at two levels. Most tests go through the sys wrappers and check the
 * per-user key file under the root: who can open a blob, how the file is created and guarded, and
 * what happens once it is lost. The last test calls the crypt32 functions themselves, because
 * machine scope and descriptions are out of the wrappers' reach, and so it must free each returned
 * block itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sys/dpapi.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using DpapiSim = SimTest;

// Both directions must pass the same bytes; unprotecting with other entropy fails, as
// OutputIsGivenBackWithLocalFree shows.
constexpr std::string_view kEntropy = "Pelorin app blob key 7";

TEST_F(DpapiSim, AnotherUsersBlobFails) {
  control::setCurrentUser("alice");
  auto blob = sys::protectData("alice's token", kEntropy);
  ASSERT_TRUE(blob);
  control::setCurrentUser("bob");
  auto r = sys::unprotectData(*blob, kEntropy);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_INVALID_DATA);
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
  // The mask keeps the nine permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  auto mtime = st.st_mtim;
  ASSERT_TRUE(sys::protectData("y", kEntropy));
  ASSERT_EQ(stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, mtime.tv_nsec);
  EXPECT_EQ(sys::unprotectData(*first, kEntropy).value_or(""), "x");
}

TEST_F(DpapiSim, ALostKeyMeansTheBlobIsLost) {
  auto blob = sys::protectData("secret", kEntropy);
  ASSERT_TRUE(blob);
  std::filesystem::remove_all(root_ + "/dpapi");
  auto r = sys::unprotectData(*blob, kEntropy);
  // The error is the same as for another user's blob, so a caller cannot tell the two cases apart
  // by the code.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().systemCode(), ERROR_INVALID_DATA);
}

TEST_F(DpapiSim, AKeyFileOthersCanReadIsRefused) {
  ASSERT_TRUE(sys::protectData("secret", kEntropy));
  // The path follows the current user's name, because this test does not choose one.
  std::string key = root_ + "/dpapi/user-" + control::user() + ".key";
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  EXPECT_FALSE(sys::protectData("secret", kEntropy));
}

TEST_F(DpapiSim, ConcurrentFirstUseAgreesOnOneKey) {
  // The root is new, so dave has no key yet and the eight threads compete to create it. If two
  // keys came into use, some of the blobs below would not open.
  control::setCurrentUser("dave");
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < blobs.size(); ++i)
    threads.emplace_back([&, i] { blobs[i] = sys::protectData("v" + std::to_string(i), kEntropy).value_or(""); });
  for (auto& t : threads) t.join();
  // A failed protect leaves an empty blob and a failed unprotect yields "?", neither of which can
  // equal "v0" to "v7".
  for (size_t i = 0; i < blobs.size(); ++i)
    EXPECT_EQ(sys::unprotectData(blobs[i], kEntropy).value_or("?"), "v" + std::to_string(i));
}

TEST_F(DpapiSim, OutputIsGivenBackWithLocalFree) {
  size_t before = control::liveAllocations();
  auto blob = sys::protectData("secret", kEntropy);
  ASSERT_TRUE(blob);
  ASSERT_TRUE(sys::unprotectData(*blob, kEntropy));
  ASSERT_FALSE(sys::unprotectData(*blob, "other"));
  EXPECT_EQ(control::liveAllocations(), before);
}

// The system functions directly, for what the wrapper does not use: the
// machine scope and the description.
TEST_F(DpapiSim, MachineScopeOpensForEveryUserAndKeepsTheDescription) {
  using sys::DataBlob;
  // The signature must match the system function's exactly, since the call goes through a pointer
  // looked up by name.
  sys::Proc<int32_t(DataBlob*, const char16_t*, DataBlob*, void*, void*, uint32_t, DataBlob*)> protect(
      "crypt32.dll", "CryptProtectData");
  sys::Proc<int32_t(DataBlob*, char16_t**, DataBlob*, void*, void*, uint32_t, DataBlob*)> unprotect(
      "crypt32.dll", "CryptUnprotectData");
  sys::Proc<void*(void*)> localFree("kernel32.dll", "LocalFree");
  size_t before = control::liveAllocations();
  std::string data = "shared";
  // The blob points at the bytes of data without owning them, so data must stay alive and
  // unchanged during the call.
  DataBlob in{static_cast<uint32_t>(data.size()), reinterpret_cast<uint8_t*>(data.data())};
  DataBlob out{};
  control::setCurrentUser("alice");
  ASSERT_TRUE(protect(&in, u"label", nullptr, nullptr, nullptr,
                      sys::kCryptProtectUiForbidden | sys::kCryptProtectLocalMachine, &out));
  // With the machine flag the key does not depend on the user, so bob can open what alice
  // protected.
  control::setCurrentUser("bob");
  DataBlob back{};
  char16_t* description = nullptr;
  ASSERT_TRUE(unprotect(&out, &description, nullptr, nullptr, nullptr, sys::kCryptProtectUiForbidden, &back));
  // The output is not a terminated string; its length comes from cbData.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pbData), back.cbData), "shared");
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(std::u16string(description), u"label");
  // LocalFree returns null on success and the pointer itself on failure. The two outputs and the
  // description are separate blocks, each freed on its own.
  EXPECT_EQ(localFree(out.pbData), nullptr);
  EXPECT_EQ(localFree(back.pbData), nullptr);
  EXPECT_EQ(localFree(description), nullptr);
  EXPECT_EQ(control::liveAllocations(), before);
  // A block is given back once.
  EXPECT_NE(localFree(description), nullptr);
}

}  // namespace
}  // namespace tv::sim
