/*
 * Checks how the library's bytes reach the disk: installLibrary compares them with a digest,
 * writes them by way of a ".new" file and leaves an identical file alone. The Install fixture
 * gives each test a folder path of its own, not yet created, with sample bytes and their matching
 * digest. The tests then spoil one thing at a time, such as the digest, the file already there or
 * the folder. The last ones ask which folder is chosen, and need care because they change the
 * process's "ProgramFiles" variable and put a saved value back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "sim/fixture.h"
#include "sys/paths.h"
#include "sys/winapi.h"
#include "wintun/install.h"

#ifndef _WIN32
#include "sim/base/control.h"
#include "sim/ui/ui_control.h"
#endif

namespace tv::wintun {
namespace {
namespace fs = std::filesystem;

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A missing file reads as an empty string, so a test that cares whether the file is there has to
// ask fs::exists.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces earlier content but creates no folders; the parent must exist already.
void writeFile(const fs::path& p, std::string_view s) {
  std::ofstream(p, std::ios::binary) << s;
}

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tv-wintun-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted run may have left. The folder is not created again here:
    // DigestMismatchWritesNothing relies on its absence.
    fs::remove_all(dir);
    data = bytesOf("library bytes v2");
    digest = sha256Hex(data);
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path dir;
  std::vector<uint8_t> data;
  std::string digest;
};

TEST_F(Install, Sha256IsLowercaseHex) {
  EXPECT_EQ(sha256Hex(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The digest has the right length but belongs to other bytes. The test looks for the outer folder,
// not just the file, so the comparison has to come before any folder is created.
TEST_F(Install, DigestMismatchWritesNothing) {
  auto r = installLibrary(data, std::string(64, '0'), (dir / "Tavrin").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "embedded wintun.dll checksum mismatch");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(Install, FreshInstallCreatesFolderAndFile) {
  auto r = installLibrary(data, digest, (dir / "a" / "Tavrin").string());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(fs::path(*r), dir / "a" / "Tavrin" / "wintun.dll");
  EXPECT_EQ(readFile(*r), "library bytes v2");
  EXPECT_FALSE(fs::exists(fs::path(*r).string() + ".new"));
}

// Moving the time back a day makes a rewrite visible even where file times are coarse. The time is
// read back after it is set, because the file system may round it.
TEST_F(Install, IdenticalFileIsLeftAlone) {
  auto first = installLibrary(data, digest, dir.string());
  ASSERT_TRUE(first);
  auto old = fs::last_write_time(*first);
  fs::last_write_time(*first, old - std::chrono::hours(24));
  auto earlier = fs::last_write_time(*first);
  auto second = installLibrary(data, digest, dir.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::last_write_time(*second), earlier);
}

TEST_F(Install, OlderOrDamagedFileAndStaleNewAreReplaced) {
  // These differ from the 16 bytes of "library bytes v2" in separate ways: same length with
  // another ending (v1, vX), longer with the same beginning, and empty. Comparing sizes or a
  // prefix alone would let some of them pass as up to date.
  const char* previous[] = {"library bytes v1", "library bytes v2 but longer", "", "library bytes vX"};
  for (const char* old : previous) {
    fs::create_directories(dir);
    writeFile(dir / "wintun.dll", old);
    writeFile(dir / "wintun.dll.new", "stale half-written copy");
    auto r = installLibrary(data, digest, dir.string());
    ASSERT_TRUE(r) << old;
    EXPECT_EQ(readFile(dir / "wintun.dll"), "library bytes v2") << old;
    EXPECT_FALSE(fs::exists(dir / "wintun.dll.new")) << old;
    fs::remove_all(dir);
  }
}

TEST_F(Install, FailedRenameRemovesTheNewFile) {
  // A non-empty folder where the library should be cannot be replaced.
  fs::create_directories(dir / "wintun.dll" / "inside");
  // The bytes can still be written to wintun.dll.new beside the folder; it is putting them in
  // place that fails. The error must leave neither that copy behind nor the folder changed.
  auto r = installLibrary(data, digest, dir.string());
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir / "wintun.dll.new"));
  EXPECT_TRUE(fs::is_directory(dir / "wintun.dll"));
#ifdef _WIN32
  // Windows' own code and text (access denied), not a C library number
  // read as one.
  EXPECT_EQ(r.error().systemCode(), 5u) << r.error().text();
#endif
}

// A regular file stands where a parent folder is needed, so creating the folder fails whatever
// rights the test runs with; a read-only folder would not stop root.
TEST_F(Install, UnwritableFolderFails) {
  fs::create_directories(dir);
  writeFile(dir / "file", "x");
  auto r = installLibrary(data, digest, (dir / "file" / "Tavrin").string());
  EXPECT_FALSE(r);
}

TEST_F(Install, EmbeddedLibraryMatchesItsDigest) {
  EXPECT_FALSE(embeddedLibrary().empty());
  EXPECT_EQ(sha256Hex(embeddedLibrary()), embeddedLibraryDigest());
}

#ifdef TV_WINTUN_SHA256
// The Windows executable carries the genuine library, not our stand-in.
TEST_F(Install, WindowsBuildEmbedsTheGenuineLibrary) {
  EXPECT_EQ(embeddedLibrary().size(), 427552u);
  EXPECT_EQ(embeddedLibraryDigest(), TV_WINTUN_SHA256);
  EXPECT_EQ(sha256Hex(embeddedLibrary()), TV_WINTUN_SHA256);
}
#endif

// The folder is the system's own: a "ProgramFiles" variable (which a user
// can set for their own elevated processes) does not move it.
TEST(InstallFolder, TheSystemsProgramFilesWhateverTheVariableSays) {
  // The expected folder is asked for before the variable is changed, so the change cannot
  // influence it.
  auto system = sys::getKnownFolderPath(sys::KnownFolder::ProgramFiles);
  ASSERT_TRUE(system);
  auto saved = sys::getEnvironmentVariable("ProgramFiles");
  ASSERT_TRUE(sys::setEnvironmentVariable("ProgramFiles", (fs::temp_directory_path() / "planted").string()));
  auto folder = installFolder();
  // Put back before the assertions on the folder, since a failing ASSERT returns from the test at
  // once and would leave the planted value for later tests.
  if (saved) (void)sys::setEnvironmentVariable("ProgramFiles", *saved);
  ASSERT_TRUE(folder) << folder.error().text();
  EXPECT_EQ(*folder, sys::joinPath(*system, "Tavrin"));
}

#ifndef _WIN32
using InstallFolderFailure = test::SimTest;

// A system that cannot name its Program Files folder: the install fails with
// the system's reason and writes nothing, the environment's "ProgramFiles"
// is never taken instead, and the block the call handed out is freed.
TEST_F(InstallFolderFailure, NothingIsInstalledAndTheVariableIsNotTaken) {
  struct Case {
    const char* name;
    uint32_t hresult;
    std::string reason;
  };
  // The second code wraps a Win32 error: the low 16 bits of 0x80070057 are 0x57, which is 87, so
  // the system's message for 87 is expected. E_FAIL wraps no such code and its text is spelled
  // out.
  const Case cases[] = {
      {"E_FAIL", 0x80004005u, "Unspecified error"},
      {"E_INVALIDARG", 0x80070057u, systemMessage(87)},
  };
  fs::path planted = fs::path(root_) / "planted";
  auto saved = sys::getEnvironmentVariable("ProgramFiles");
  ASSERT_TRUE(sys::setEnvironmentVariable("ProgramFiles", planted.string()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::control::failKnownFolder(sys::kFolderProgramFiles, int32_t(c.hresult));
    // Counted after the failure is set up, so a difference afterwards comes from installWintun
    // alone.
    size_t blocks = sim::control::liveAllocations();
    auto r = installWintun();
    EXPECT_EQ(sim::control::liveAllocations(), blocks) << "the folder's block was not freed";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "the Program Files folder: " + c.reason);
    EXPECT_NE(r.error().systemCode(), 0u);
    sim::control::resetDefaults();
  }
  if (saved) (void)sys::setEnvironmentVariable("ProgramFiles", *saved);
  std::vector<fs::path> written;
  // Only regular files count; folders under the root are allowed.
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (e.is_regular_file()) written.push_back(e.path());
  // The message is built only when the check fails, so front() is never called on an empty list.
  EXPECT_TRUE(written.empty()) << written.front();
  EXPECT_FALSE(fs::exists(planted));
}
#endif

}  // namespace
}  // namespace tv::wintun
