// The simulated file system's security and reparse points, through the
// calls as the program makes them, with the errors Windows documents.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "sim/base/control.h"
#include "sim/fixture.h"
#include "sys/file_values.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

namespace fs = std::filesystem;
using namespace tv::sys;

Proc<void*(const char16_t*, uint32_t, uint32_t, SecurityAttributes*, uint32_t, uint32_t, void*)> createFileW(
    "kernel32.dll", "CreateFileW");
Proc<int32_t(const char16_t*, SecurityAttributes*)> createDirectoryW("kernel32.dll", "CreateDirectoryW");
Proc<int32_t(void*, const void*, uint32_t, uint32_t*, void*)> writeFile("kernel32.dll", "WriteFile");
Proc<int32_t(void*, uint32_t, void*, uint32_t)> getInfoEx("kernel32.dll", "GetFileInformationByHandleEx");
Proc<int32_t(const char16_t*, const char16_t*, uint32_t)> moveFileExW("kernel32.dll", "MoveFileExW");
Proc<int32_t(void*)> closeHandle("kernel32.dll", "CloseHandle");
Proc<uint32_t()> getLastError("kernel32.dll", "GetLastError");
Proc<void*(void*)> localFree("kernel32.dll", "LocalFree");
Proc<int32_t(const char16_t*, uint32_t, void**, uint32_t*)> convertSddl(
    "advapi32.dll", "ConvertStringSecurityDescriptorToSecurityDescriptorW");
Proc<uint32_t(void*, uint32_t, uint32_t, void**, void**, void**, void**, void**)> getSecurityInfo("advapi32.dll",
                                                                                                "GetSecurityInfo");

// CreateFileW reports failure with this value and not with null, so a null check would miss it.
void* const kInvalid = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

class FilesSim : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Fixes the starting point for each test, whoever runs it; tests that need an ordinary token
    // switch elevation off themselves.
    control::setElevated(true);
    getLastError.get();
  }
  std::u16string at(const std::string& name) const { return utf8::toUtf16(root_ + "/" + name); }
  // The last error of a CreateFileW, 0 when it opened (the handle closed).
  uint32_t open(const std::string& name, uint32_t access, uint32_t disposition, uint32_t flags = 0,
                SecurityAttributes* sa = nullptr) {
    // Sharing is for reading only, and a failure is turned into its error code at once, before
    // closing a handle could change it.
    void* h = createFileW(at(name).c_str(), access, kFileShareRead, sa, disposition, flags, nullptr);
    if (h == kInvalid) return getLastError();
    closeHandle(h);
    return 0;
  }
};

TEST_F(FilesSim, ALinkIsFollowedUnlessTheLinkItselfIsAskedFor) {
  std::ofstream(root_ + "/target") << "t";
  fs::create_symlink(root_ + "/target", root_ + "/link");
  struct Case {
    uint32_t flags;
    uint32_t attributes;
  } cases[] = {{0, 0x20}, {kFileFlagOpenReparsePoint, 0x20 | kFileAttributeReparsePoint}};
  // The same path is opened twice. With the reparse flag the handle is on the link itself, so its
  // attributes gain the reparse bit; without it they are the target's.
  for (auto c : cases) {
    void* h = createFileW(at("link").c_str(), kFileReadAttributes, kFileShareRead, nullptr, kOpenExisting, c.flags,
                          nullptr);
    ASSERT_NE(h, kInvalid);
    FileAttributeTagInfo tag{};
    ASSERT_TRUE(getInfoEx(h, kFileAttributeTagInfo, &tag, sizeof tag));
    EXPECT_EQ(tag.FileAttributes, c.attributes) << c.flags;
    closeHandle(h);
  }
  // Creating anew never reaches the target; writing through an old link does.
  EXPECT_EQ(open("link", kGenericWrite, kCreateNew, kFileFlagOpenReparsePoint), ERROR_FILE_EXISTS);
  // Without the flag the link is followed and the target truncated, so its one byte "t" becomes a
  // size of 0.
  EXPECT_EQ(open("link", kGenericWrite, kCreateAlways), 0u);
  EXPECT_EQ(fs::file_size(root_ + "/target"), 0u);
}

TEST_F(FilesSim, TheProtectedDescriptorKeepsAnUnelevatedTokenOut) {
  void* sd = nullptr;
  // Owner and group are Administrators. The P cuts off entries inherited from above, and the two
  // entries give full access to SYSTEM and Administrators; OICI passes them on to files and
  // folders created inside.
  ASSERT_TRUE(convertSddl(u"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", kSddlRevision1, &sd, nullptr));
  SecurityAttributes sa{sizeof sa, sd, 0};

  control::setElevated(false);
  // Only a token that holds Administrators as an owner group may give it.
  EXPECT_EQ(open("mine", kGenericWrite, kCreateNew, 0, &sa), ERROR_INVALID_OWNER);
  // The refusal must leave no folder behind, as the elevated call below creates one of the same
  // name.
  EXPECT_FALSE(createDirectoryW(at("folder").c_str(), &sa));
  EXPECT_EQ(getLastError(), ERROR_INVALID_OWNER);

  control::setElevated(true);
  ASSERT_TRUE(createDirectoryW(at("folder").c_str(), &sa));
  EXPECT_EQ(open("folder/inside", kGenericWrite, kCreateNew), 0u);  // inherits the folder's entries
  // A folder opens only with backup semantics, and reading its owner and access list takes the
  // read-control right.
  void* h = createFileW(at("folder").c_str(), kReadControl, kFileShareRead, nullptr, kOpenExisting,
                        kFileFlagBackupSemantics, nullptr);
  ASSERT_NE(h, kInvalid);
  void *owner = nullptr, *dacl = nullptr, *got = nullptr;
  // Returns its error directly and not through the last error. The owner and the list point into
  // the one block returned in `got`, so they are valid only until that is freed, and it is freed
  // just once.
  ASSERT_EQ(getSecurityInfo(h, kSeFileObject, kOwnerSecurityInformation | kDaclSecurityInformation, &owner, nullptr,
                            &dacl, nullptr, &got),
            ERROR_SUCCESS);
  const uint8_t administrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  EXPECT_EQ(std::memcmp(owner, administrators, sizeof administrators), 0);
  localFree(got);
  closeHandle(h);

  // The folder exists by now, so the errors below are refusals by its entries and not missing
  // files.
  control::setElevated(false);
  // No descriptor was given when this file was made, so the refusal shows that the folder's
  // entries were inherited.
  EXPECT_EQ(open("folder/inside", kGenericRead, kOpenExisting), ERROR_ACCESS_DENIED);
  EXPECT_EQ(open("folder/new", kGenericWrite, kCreateNew), ERROR_ACCESS_DENIED);
  // On a folder this right means listing its contents.
  EXPECT_EQ(open("folder", kFileReadData, kOpenExisting, kFileFlagBackupSemantics), ERROR_ACCESS_DENIED);
  // The descriptor belongs to the caller and is freed with LocalFree, after the last use of `sa`,
  // which points to it.
  localFree(sd);
}

TEST_F(FilesSim, MalformedDescriptorTextIsRefused) {
  // One fault in each text: an unknown owner, an entry with five fields in place of six, an
  // unknown entry type, an unknown right and an unknown section letter.
  for (const char16_t* text : {u"O:XX", u"D:(A;;FA;;SY)", u"D:(Q;;FA;;;SY)", u"D:P(A;OICI;ZZ;;;SY)", u"X:BA"}) {
    void* sd = nullptr;
    EXPECT_FALSE(convertSddl(text, kSddlRevision1, &sd, nullptr)) << utf8::fromUtf16(text);
    EXPECT_EQ(getLastError(), ERROR_INVALID_PARAMETER);
    // A refused text leaves the output null, so there is nothing to free.
    EXPECT_EQ(sd, nullptr);
  }
}

// A folder held open without delete sharing cannot be renamed away, nor the
// folders above it (NTFS refuses both).
TEST_F(FilesSim, AHeldFolderCannotBeMoved) {
  fs::create_directories(root_ + "/outer/inner");
  // Read and write are shared but delete is not, and a rename needs delete access to the folder.
  void* h = createFileW(at("outer/inner").c_str(), kFileReadAttributes, kFileShareRead | kFileShareWrite, nullptr,
                        kOpenExisting, kFileFlagBackupSemantics, nullptr);
  ASSERT_NE(h, kInvalid);
  EXPECT_FALSE(moveFileExW(at("outer/inner").c_str(), at("moved").c_str(), 0));
  EXPECT_EQ(getLastError(), ERROR_SHARING_VIOLATION);
  // The parent itself is not open, so the error differs: access is denied because something below
  // it is held.
  EXPECT_FALSE(moveFileExW(at("outer").c_str(), at("moved").c_str(), 0));
  EXPECT_EQ(getLastError(), ERROR_ACCESS_DENIED);
  closeHandle(h);
  // The same move succeeds after the close, which shows that the open handle was the only obstacle
  // and that the failed attempts left nothing at the destination.
  EXPECT_TRUE(moveFileExW(at("outer").c_str(), at("moved").c_str(), 0));
}

}  // namespace
}  // namespace tv::sim
