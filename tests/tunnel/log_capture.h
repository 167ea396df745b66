// Captures the process log into a temporary file for the life of a test.
#pragma once

#include <cstdio>
#include <string>

#include "sys/log.h"

namespace tv::tunnel::testing {

class LogCapture {
 public:
  LogCapture() : f_(std::tmpfile()) { log::setOutput(f_); }
  ~LogCapture() { log::setOutput(nullptr); }
  // Every line so far.
  std::string text() const {
    std::fflush(f_);
    std::string out;
    std::rewind(f_);
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, f_)) out.append(buf, n);
    return out;
  }

 private:
  std::FILE* f_;  // owned by the log
};

}  // namespace tv::tunnel::testing
