// Compile-time checks of a hand-declared COM function table: each slot at
// its published index (offset = index x pointer size) and the table's
// length. Every interface table we declare is checked with these.
#pragma once

#include <cstddef>

#define TV_COM_SLOT(V, m, n) static_assert(offsetof(V, m) == (n) * sizeof(void*), #V "::" #m " is not slot " #n)
#define TV_COM_SLOTS(V, n) static_assert(sizeof(V) == (n) * sizeof(void*), #V " does not have " #n " slots")
#define TV_COM_UNKNOWN(V)            \
  TV_COM_SLOT(V, QueryInterface, 0); \
  TV_COM_SLOT(V, AddRef, 1);         \
  TV_COM_SLOT(V, Release, 2)
