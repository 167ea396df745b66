// One way to fail any simulated call: the n-th call of a named procedure,
// counted from now (on every thread, or on one), returns what Windows
// returns when it fails, without reaching the model. Every registered
// procedure passes through a gate (sim/gate.h) that counts its calls, logs
// them while a log is kept, and consults this plan.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/failure_table.h"

namespace tv::sim::faults {

// What a failed call returns, and the last error it leaves (none: the
// procedure's convention sets none).
struct Failure {
  uint64_t result = 0;
  std::optional<uint32_t> lastError;
  bool operator==(const Failure&) const = default;
};

// The documented ways `proc` fails (none for a procedure that cannot).
std::vector<Failure> forms(std::string_view proc);
// `code` in `proc`'s convention (a returned code, or FALSE/NULL/0 with it as
// the last error).
Failure failureOf(std::string_view proc, uint32_t code);

// The `nth` call of `proc` from now (1: the next) fails with `failure`;
// given a `thread` (its number in the calls log), only that thread's calls
// count. Plans for one procedure are independent.
void failCall(std::string_view proc, unsigned nth, Failure failure, std::optional<unsigned> thread = std::nullopt);
// Every call of `proc` from now fails, until cleared.
void failEvery(std::string_view proc, Failure failure);
// Plans not yet taken.
size_t pendingFailures();
// The failures that fired since the last reset.
size_t firedFailures();
// Forgets every plan, the counts and the log.
void reset();

// Calls of `proc` since the last reset.
unsigned callCount(std::string_view proc);

// ---- the calls log ---------------------------------------------------------
struct Call {
  std::string_view proc;
  unsigned thread = 0;      // numbered in the order threads first called while logging
  unsigned occurrence = 0;  // this procedure's calls since the log began, this one included
  unsigned threadOccurrence = 0;  // the same on this thread
  std::string step;         // what the driver said it was doing
  bool failed = false;      // a planted failure answered
};
// Starts a log of every call (dropping the previous one), or stops it.
void startLog();
void stopLog();
std::vector<Call> log();
// Names the step the calls that follow belong to.
void step(std::string name);

// ---- for the gates ---------------------------------------------------------
// Counts a call of the procedure at `index`; the failure planted for it.
std::optional<uint64_t> enter(size_t index);

}  // namespace tv::sim::faults
