/*
 * Runs a flow once untouched to learn which simulated calls it makes, then repeats it with a
 * single planted failure at a time and collects what went wrong. The clean run's call log becomes
 * the plan, and its outcome and log lines are the yardstick for the planted runs. Both kinds of
 * run pass through the same helper under a watchdog: setup, planting, flow, checks, teardown. The
 * findings end up in a report that can be printed as text.
 */
#include "sweep/sweep.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <algorithm>
#include <set>
#include <thread>

#include "sim/faults.h"

namespace tv::sweep {
namespace {

using Clock = std::chrono::steady_clock;
namespace faults = sim::faults;

// Ends the process when the run in progress outlives its bound: a hang
// cannot be undone in-process.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds bound, std::string what) : what_(std::move(what)) {
    thread_ = std::thread([this, bound] {
      std::unique_lock lock(mu_);
      // The predicate is tested before waiting, so a run that ends before this thread gets going
      // is not missed, and a spurious wake-up does not count as the end.
      if (!cv_.wait_for(lock, bound, [this] { return done_; })) {
        std::fprintf(stderr, "HANG: %s did not end within %lld s\n", what_.c_str(),
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    // Joining keeps the thread from touching the mutex and the flag after they are gone.
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

std::string describe(const Planted& p) {
  char buf[160];
  // A result of 0 with last error 5 at the second call reads "name #2 -> 0/5"; without a last
  // error the tail is "-".
  std::snprintf(buf, sizeof buf, "%s #%u -> %llu/%s", p.proc.c_str(), p.occurrence,
                static_cast<unsigned long long>(p.failure.result),
                p.failure.lastError ? std::to_string(*p.failure.lastError).c_str() : "-");
  return buf;
}

// One run; `log`, when given, receives the calls it made.
RunResult runOnce(const Flow& flow, const std::optional<Planted>& plant, const std::function<void(RunResult&)>& checks,
                  std::chrono::seconds bound, std::vector<faults::Call>* log = nullptr, size_t* fired = nullptr) {
  // Declared first, so it is destroyed last and its bound covers setup, checks and teardown as
  // well as the flow.
  Watchdog dog(bound, flow.name + (plant ? " with " + describe(*plant) : std::string(" (clean)")));
  RunResult r;
  // A failed setup skips the flow and the checks but still tears down, because setup may have got
  // halfway. The log and the fired count stay as the caller set them.
  if (!flow.setup()) {
    r.violations.push_back({"setup", "the flow could not be prepared"});
    flow.teardown();
    return r;
  }
  if (plant) faults::failCall(plant->proc, plant->occurrence, plant->failure);
  if (log) faults::startLog();
  flow.run(r);
  if (log) {
    faults::stopLog();
    *log = faults::log();
  }
  if (fired) *fired = faults::firedFailures();
  checks(r);
  flow.teardown();
  return r;
}

}  // namespace

FlowReport sweepFlow(const Flow& flow, Depth depth, const std::function<void(RunResult&)>& checks,
                     std::chrono::seconds bound) {
  auto start = Clock::now();
  FlowReport report;
  report.flow = flow.name;

  std::vector<faults::Call> calls;
  auto cleanStart = Clock::now();
  RunResult clean = runOnce(flow, std::nullopt, checks, bound, &calls);
  report.callsLogged = calls.size();
  if (std::getenv("TAVRIN_SWEEP_CALLS"))
    std::fprintf(stderr, "clean run of %s: %s, %lld ms\n", flow.name.c_str(), clean.outcome.c_str(),
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - cleanStart).count()));
  if (std::getenv("TAVRIN_SWEEP_CALLS"))
    for (const auto& c : calls)
      std::fprintf(stderr, "  call %s #%u thread %u [%s]\n", std::string(c.proc).c_str(), c.occurrence, c.thread,
                   c.step.c_str());
  for (auto& v : clean.violations) {
    ++report.violationsByKind[v.kind];
    report.findings.push_back({Planted{"(clean run)", 0, {}, ""}, v});
  }

  std::vector<Planted> plan;
  std::set<std::string> seen;
  for (const auto& c : calls) {
    auto forms = faults::forms(c.proc);
    if (forms.empty()) continue;
    // With A called twice and B once, two failure forms for A and one for B, First plans 3 runs
    // and Every plans 5.
    if (depth == Depth::First && !seen.insert(std::string(c.proc)).second) continue;
    for (const auto& f : forms) plan.push_back(Planted{std::string(c.proc), c.occurrence, f, c.step});
  }

  if (const char* limit = std::getenv("TAVRIN_SWEEP_LIMIT"))  // for looking into one flow
    plan.resize(std::min<size_t>(plan.size(), std::strtoul(limit, nullptr, 10)));
  for (const auto& p : plan) {
    size_t firedCount = 0;
    RunResult r = runOnce(flow, p, checks, bound, nullptr, &firedCount);
    ++report.runs;
    // A planted run can take another path and miss the chosen call; a different outcome is then
    // not held against the flow.
    bool fired = firedCount > 0;
    if (fired) ++report.fired;
    // A line the clean run did not log says something.
    std::set<std::string> cleanLines(clean.logged.begin(), clean.logged.end());
    bool said = std::ranges::any_of(r.logged, [&](const std::string& l) { return !cleanLines.contains(l); });
    if (fired && r.outcome != clean.outcome && !r.failedVisibly && !said)
      r.violations.push_back({"silent", "the flow ended \"" + r.outcome + "\" instead of \"" + clean.outcome +
                                            "\" and said nothing"});
    for (auto& v : r.violations) {
      ++report.violationsByKind[v.kind];
      report.findings.push_back({p, v});
    }
  }
  report.time = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return report;
}

std::string formatReport(const FlowReport& r) {
  std::string out;
  char buf[256];
  size_t total = 0;
  for (auto& [k, n] : r.violationsByKind) total += n;
  // The time is kept in milliseconds, so 1500 prints as 1.5 s.
  std::snprintf(buf, sizeof buf, "%-28s calls %5zu  runs %5zu  failed %5zu  violations %4zu  %7.1f s\n",
                r.flow.c_str(), r.callsLogged, r.runs, r.fired, total, r.time.count() / 1000.0);
  out += buf;
  for (auto& [k, n] : r.violationsByKind) {
    std::snprintf(buf, sizeof buf, "    %-12s %zu\n", k.c_str(), n);
    out += buf;
  }
  for (auto& [p, v] : r.findings) {
    std::snprintf(buf, sizeof buf, "    %s [%s]: %s: %s\n", describe(p).c_str(), p.step.c_str(), v.kind.c_str(),
                  v.detail.c_str());
    out += buf;
  }
  return out;
}

}  // namespace tv::sweep
