// Starts this test executable again as a child process running one test, and
// waits for its exit code. The child inherits the environment, which is how
// a test passes it what to do.
#pragma once

#include <string>

namespace tv::test {

// The child's exit code, or -1 when it could not be started.
int runSelf(const std::string& gtestFilter);

}  // namespace tv::test
