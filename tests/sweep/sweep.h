// The fault sweep: a flow is run once cleanly with the calls log kept, then
// once for every (procedure, occurrence) it called and every way that
// procedure fails, with that one call failing; after each run the checks
// below say what went wrong. Each run has a simulated Windows of its own
// (a fresh root, the defaults restored) and a watchdog: a run that does
// not end in time is a hang, which ends the process.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/faults.h"

namespace tv::sweep {

struct Violation {
  std::string kind;    // "leak", "state file", "secret", "untrue", "silent"
  std::string detail;
};

// What a flow leaves for the checks.
struct RunResult {
  std::vector<Violation> violations;
  bool failedVisibly = false;  // the flow reported an error (page, log or a fatal stop)
  std::string outcome;         // what the user ends up seeing, in a word or two
  std::vector<std::string> logged;  // the lines the flow logged, without their time
};

struct Flow {
  std::string name;
  // Prepares the world before the calls that count (not logged, never
  // failed). Returns false when it could not.
  std::function<bool()> setup;
  // The flow itself, ended and undone (the controller shut down); fills
  // the flow's own checks.
  std::function<void(RunResult&)> run;
  // Ends what setup made, after the checks of what the run left.
  std::function<void()> teardown;
};

struct Planted {
  std::string proc;
  unsigned occurrence = 0;
  sim::faults::Failure failure;
  std::string step;
};

struct FlowReport {
  std::string flow;
  size_t callsLogged = 0;
  size_t runs = 0;
  size_t fired = 0;
  std::map<std::string, size_t> violationsByKind;
  std::vector<std::pair<Planted, Violation>> findings;
  std::chrono::milliseconds time{0};
};

enum class Depth {
  First,  // every procedure at its first occurrence
  Every,  // every occurrence
};

// Runs the sweep of one flow; `checks` runs after every run for the checks
// shared by all flows (what the simulated Windows still holds).
FlowReport sweepFlow(const Flow& flow, Depth depth, const std::function<void(RunResult&)>& checks,
                     std::chrono::seconds bound);

std::string formatReport(const FlowReport& r);

}  // namespace tv::sweep
