// The program's start-up sequence, from the command line to the end of the
// window loop and the shutdown that follows.
#pragma once

#include <span>
#include <string>

namespace tv::shell {

// Runs the program; returns its exit code (fatal stops end the process).
int runProgram(std::span<const std::string> args, const std::string& programName);

}  // namespace tv::shell
