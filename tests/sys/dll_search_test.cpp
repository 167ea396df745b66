// A library loaded by full path finds its imports in its own folder and the
// system folder, never in the current folder (an elevated start from a
// download folder) or on PATH.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include "sys/seam.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {
namespace fs = std::filesystem;

class DllSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("tv-dll-search-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(root);
    fs::create_directories(root / "install");
    fs::create_directories(root / "current");
    fs::copy_file(TV_SEARCH_USER_DLL, root / "install" / "tv_search_user.dll");
    fs::copy_file(TV_SEARCH_DEPENDENCY_DLL, root / "current" / "tv_search_dependency.dll");
    saved = fs::current_path();
    fs::current_path(root / "current");
  }
  void TearDown() override {
    fs::current_path(saved);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, saved;
};

TEST_F(DllSearch, ImportsAreNotTakenFromTheCurrentFolder) {
  auto m = loadLibraryAt((root / "install" / "tv_search_user.dll").string());
  ASSERT_FALSE(m) << "the import came from the current folder";
  EXPECT_EQ(m.error().systemCode(), ERROR_MOD_NOT_FOUND);
}

TEST_F(DllSearch, ImportsComeFromTheLibrarysOwnFolder) {
  fs::copy_file(TV_SEARCH_DEPENDENCY_DLL, root / "install" / "tv_search_dependency.dll");
  fs::current_path(root);
  auto m = loadLibraryAt((root / "install" / "tv_search_user.dll").string());
  ASSERT_TRUE(m) << m.error().text();
  auto f = moduleProc(*m, "tvSearchUser");
  ASSERT_TRUE(f);
  EXPECT_EQ(reinterpret_cast<int (*)()>(*f)(), 8);
  freeModule(*m);
}

}  // namespace
}  // namespace tv::sys
#endif
