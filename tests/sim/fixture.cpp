/*
 * Gives each test a new folder, points the simulation at it with default settings, and undoes both
 * afterwards; on Windows just the folder handling is compiled.
 */
#include "sim/fixture.h"

#include <filesystem>
#include <random>

#ifndef _WIN32
#include "sim/base/control.h"
#include "sim/ui/ui_control.h"
#endif

namespace tv::test {

void SimTest::SetUp() {
  // A random part keeps parallel runs of the same test apart.
  auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              (std::string("tv-") + info->test_suite_name() + "-" + info->name() + "-" +
                               std::to_string(std::random_device{}()));
  // create_directory returns false for an existing folder, so a name clash fails the test instead
  // of sharing files.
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
  // With an error_code remove_all does not throw, so a folder that cannot be deleted does not fail
  // the test.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace tv::test
