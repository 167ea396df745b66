#include "sim/fixture.h"

#include <cstdlib>
#include <filesystem>

#include "sim/control.h"

namespace tv::test {

void SimTest::SetUp() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tv-sim-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  root_ = tmpl;
  sim::control::setRoot(root_);
  sim::control::resetDefaults();
  sim::control::captureShell(true);
}

void SimTest::TearDown() {
  sim::control::resetDefaults();
  sim::control::clearMessageBoxes();
  sim::control::clearShellExecutions();
  sim::control::setRoot(std::nullopt);
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace tv::test
