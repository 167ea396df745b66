// The simulated kernel's private namespaces and the objects in them, the
// well-known SIDs that bound them, and the queries one process makes of
// another (its image and its token's elevation). Across processes they are
// driven in tests/shell/second_start_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sys/instance_values.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

// The template arguments are the signature each entry point is called through, with the Windows
// types written as fixed-width ones, so they have to match the real declaration by hand.
const sys::Proc<int32_t(uint32_t, void*, void*, uint32_t*)> createWellKnownSid("advapi32.dll", "CreateWellKnownSid");
const sys::Proc<void*(const char16_t*, uint32_t)> createBoundaryDescriptorW("kernel32.dll",
                                                                           "CreateBoundaryDescriptorW");
const sys::Proc<void(void*)> deleteBoundaryDescriptor("kernel32.dll", "DeleteBoundaryDescriptor");
// Takes the address of the descriptor, since the call may put another handle in its place; the
// caller goes on with whatever the variable holds afterwards.
const sys::Proc<int32_t(void**, void*)> addSIDToBoundaryDescriptor("kernel32.dll", "AddSIDToBoundaryDescriptor");
const sys::Proc<void*(void*, void*, const char16_t*)> createPrivateNamespaceW("kernel32.dll",
                                                                             "CreatePrivateNamespaceW");
const sys::Proc<void*(void*, const char16_t*)> openPrivateNamespaceW("kernel32.dll", "OpenPrivateNamespaceW");
// Returns a BOOLEAN, which is one byte, so the result is uint8_t here and not the int32_t of a
// BOOL.
const sys::Proc<uint8_t(void*, uint32_t)> closePrivateNamespace("kernel32.dll", "ClosePrivateNamespace");
const sys::Proc<void*(uint32_t, int32_t, uint32_t)> openProcess("kernel32.dll", "OpenProcess");
const sys::Proc<int32_t(void*, uint32_t, char16_t*, uint32_t*)> queryFullProcessImageNameW(
    "kernel32.dll", "QueryFullProcessImageNameW");
const sys::Proc<int32_t(void*, uint32_t, void**)> openProcessToken("advapi32.dll", "OpenProcessToken");

// Has to be read straight after the call that failed, before another call can set a new value.
uint32_t lastError() { return sys::lastError().get(); }

// Gives each test a boundary that holds the Administrators SID, so whether the token has that
// group enabled decides whether it may create or open the namespace.
class NamespaceSim : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // In: the room in the buffer. Out: the bytes used, 8 for the fixed part of a SID and 4 for
    // each of this one's two sub-authorities, 8 + 2 * 4 = 16.
    uint32_t size = sizeof sid_;
    ASSERT_TRUE(createWellKnownSid(sys::kWinBuiltinAdministratorsSid, nullptr, sid_, &size));
    EXPECT_EQ(size, 16u);
    boundary_ = createBoundaryDescriptorW(u"Test.Boundary", 0);
    ASSERT_NE(boundary_, nullptr);
    ASSERT_TRUE(addSIDToBoundaryDescriptor(&boundary_, sid_));
  }
  void TearDown() override {
    deleteBoundaryDescriptor(boundary_);
    SimTest::TearDown();
  }
  // Aligned because a SID is read as a structure with 32-bit members, and sized for the longest
  // SID there can be.
  alignas(8) uint8_t sid_[sys::kSecurityMaxSidSize] = {};
  void* boundary_ = nullptr;
};

TEST_F(NamespaceSim, AnUnelevatedTokenCanNeitherCreateNorOpen) {
  control::setElevated(true);
  // Made while elevated and kept open, so that the namespace exists during the refused calls
  // below. Otherwise the open could fail with ERROR_FILE_NOT_FOUND and say nothing about access.
  void* made = createPrivateNamespaceW(nullptr, boundary_, u"Test");
  ASSERT_NE(made, nullptr);
  control::setElevated(false);  // Administrators is deny-only now
  EXPECT_EQ(openPrivateNamespaceW(boundary_, u"Again"), nullptr);
  EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(createPrivateNamespaceW(nullptr, boundary_, u"Again"), nullptr);
  EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  // Closing needs only the handle, not membership in the boundary, so it works after elevation was
  // dropped.
  EXPECT_TRUE(closePrivateNamespace(made, 0));
}

TEST_F(NamespaceSim, OneNamespacePerBoundaryAndItsObjectsLiveInIt) {
  control::setElevated(true);
  void* made = createPrivateNamespaceW(nullptr, boundary_, u"Test");
  ASSERT_NE(made, nullptr);
  // The boundary identifies the namespace and the alias does not, so another alias over the same
  // boundary still collides.
  EXPECT_EQ(createPrivateNamespaceW(nullptr, boundary_, u"Other"), nullptr);
  EXPECT_EQ(lastError(), ERROR_ALREADY_EXISTS);
  void* opened = openPrivateNamespaceW(boundary_, u"Other");
  ASSERT_NE(opened, nullptr);

  // The same mutex through either alias; not the session's of that name.
  auto first = sys::createMutex("Test\\Guard");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_FALSE(first->alreadyExists);
  // Finding the mutex through the second alias shows that both lead to one namespace. The result
  // is a temporary, so its handle is gone after the statement and `first` remains the only holder.
  EXPECT_TRUE(sys::createMutex("Other\\Guard")->alreadyExists);
  EXPECT_FALSE(sys::createMutex("Local\\Guard")->alreadyExists);

  // Closed, its alias names nothing; the mutex keeps the namespace.
  EXPECT_TRUE(closePrivateNamespace(made, 0));
  EXPECT_TRUE(closePrivateNamespace(opened, 0));
  // With both handles closed, "Test" is no longer a known prefix, and a backslash after an unknown
  // prefix makes the name invalid.
  EXPECT_EQ(sys::createMutex("Test\\Guard").error().systemCode(), ERROR_INVALID_NAME);
  void* again = openPrivateNamespaceW(boundary_, u"Test");
  ASSERT_NE(again, nullptr) << "a namespace with an object in it went";
  // Closed again so that the mutex alone keeps the namespace alive when it is released next.
  EXPECT_TRUE(closePrivateNamespace(again, 0));
  // Releases the last object while no namespace handle is open. That ends the namespace, so the
  // open below finds nothing instead of being denied.
  first->handle.reset();
  EXPECT_EQ(openPrivateNamespaceW(boundary_, u"Test"), nullptr);
  EXPECT_EQ(lastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamespaceSim, BadArgumentsFail) {
  // Elevated, so that a missing right cannot be the cause of the failures below.
  control::setElevated(true);
  void* unknown = reinterpret_cast<void*>(uintptr_t{0x1234});
  EXPECT_EQ(createPrivateNamespaceW(nullptr, unknown, u"Test"), nullptr);
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(createPrivateNamespaceW(nullptr, boundary_, u""), nullptr);
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
  // A SID begins with its revision, which is 1; the 9 here makes the bytes invalid whatever
  // follows.
  uint8_t notASid[8] = {9};
  EXPECT_FALSE(addSIDToBoundaryDescriptor(&boundary_, notASid));
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(closePrivateNamespace(unknown, 0));
  EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
  // 8 bytes are too few for the 16 the SID needs. The call fails but still writes the needed size
  // back, which lets a caller allocate and try again.
  uint32_t small = 8;
  EXPECT_FALSE(createWellKnownSid(sys::kWinBuiltinAdministratorsSid, nullptr, sid_, &small));
  EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small, 16u);
  EXPECT_EQ(createBoundaryDescriptorW(nullptr, 0), nullptr);
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
}

// This process through OpenProcess: its image and its token's elevation, as
// another process would see them.
TEST_F(NamespaceSim, AnOpenedProcessTellsItsImageAndElevation) {
  // Set explicitly, so the expected elevation does not depend on the user who runs the tests.
  control::setElevated(false);
  void* p = openProcess(sys::kProcessQueryLimitedInformation, 0, static_cast<uint32_t>(getpid()));
  ASSERT_NE(p, nullptr);
  char self[4096];
  // readlink adds no terminating zero, so the length it returns is used to build the string
  // compared below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self);
  ASSERT_GT(n, 0);
  std::u16string image(4096, u'\0');
  // Counted in characters: the capacity going in, the length without the terminating zero coming
  // out. The resize below cuts the string to that length.
  uint32_t size = static_cast<uint32_t>(image.size());
  ASSERT_TRUE(queryFullProcessImageNameW(p, 0, image.data(), &size));
  image.resize(size);
  EXPECT_EQ(utf8::fromUtf16(image), std::string(self, static_cast<size_t>(n)));
  // Only the stated capacity is short; the buffer behind it still has room for the whole path.
  uint32_t tooSmall = 4;
  EXPECT_FALSE(queryFullProcessImageNameW(p, 0, image.data(), &tooSmall));
  EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);

  void* token = nullptr;
  ASSERT_TRUE(openProcessToken(p, sys::kTokenQuery, &token));
  auto info = sys::getTokenInformation(token, sys::kTokenElevation);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->as<sys::TokenElevation>()->TokenIsElevated, 0u);
  EXPECT_TRUE(sys::closeHandle(token));
  EXPECT_TRUE(sys::closeHandle(p));

  // Without a query right, neither the image nor the token.
  void* bare = openProcess(0x0001 /* PROCESS_TERMINATE */, 0, static_cast<uint32_t>(getpid()));
  // The open itself succeeds. The missing right shows only when the handle is used, because each
  // query checks the access the handle was opened with.
  ASSERT_NE(bare, nullptr);
  std::u16string buffer(4096, u'\0');
  size = static_cast<uint32_t>(buffer.size());
  EXPECT_FALSE(queryFullProcessImageNameW(bare, 0, buffer.data(), &size));
  EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(openProcessToken(bare, sys::kTokenQuery, &token));
  EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(sys::closeHandle(bare));

  // Process id 0 is the idle process, which cannot be opened; Windows reports it as a bad
  // parameter and not as denied access.
  EXPECT_EQ(openProcess(sys::kProcessQueryLimitedInformation, 0, 0), nullptr);
  EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace tv::sim
