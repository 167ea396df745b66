// The simulated Windows for a fuzz target: installed once, over a fresh
// folder of its own that is removed when the process ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/base/control.h"
#include "sim/sim.h"

namespace tv::fuzz {

inline const std::string& simRoot() {
  static const struct Root {
    std::string path = (std::filesystem::temp_directory_path() / "tv-fuzz-XXXXXX").string();
    Root() {
      if (!mkdtemp(path.data())) std::abort();
      sim::installAll();
      sim::control::setRoot(path);
      sim::control::resetDefaults();
    }
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } root;
  return root.path;
}

}  // namespace tv::fuzz
