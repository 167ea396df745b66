// The binding's state lives for the whole process, so its scenarios run in
// child processes (EXPECT_EXIT) and report a failed check by exit code.
#pragma once

#include <cstdio>
#include <cstdlib>

#define CHECK(cond)                                      \
  do {                                                   \
    if (!(cond)) {                                       \
      std::fprintf(stderr, "check failed: %s\n", #cond); \
      std::exit(1);                                      \
    }                                                    \
  } while (0)
