/*
 * Gives each test a folder of its own and, off Windows, points the simulation at it with default
 * settings. Teardown undoes this in the same object, using the path that setup stored.
 */
#include "sim/fixture.h"

#include <filesystem>
#include <random>

#ifdef _WIN32
#include <windows.h>
#else
#include "sim/base/control.h"
#include "sim/ui/ui_control.h"
#endif

namespace tv::test {

// Wine's ntdll exports this function and the one in Windows does not, so its presence tells them
// apart.
bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

void SimTest::SetUp() {
  // A random part keeps parallel runs of the same test apart.
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (std::string("tv-") + info->test_suite_name() + "-" + info->name() + "-" +
                               std::to_string(std::random_device{}()));
  // Also fails if the folder exists already; root_ is then still empty.
  ASSERT_TRUE(std::filesystem::create_directory(dir)) << dir.string();
  root_ = dir.string();
#ifndef _WIN32
  sim::control::setRoot(root_);
  sim::control::resetDefaults();
  sim::control::captureShell(true);
#endif
}

void SimTest::TearDown() {
#ifndef _WIN32
  sim::control::resetDefaults();
  sim::control::clearMessageBoxes();
  sim::control::clearShellExecutions();
  sim::control::setRoot(std::nullopt);
#endif
  // With an error code, a failed removal does not throw.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace tv::test
