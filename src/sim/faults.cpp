/*
 * Counts calls to simulated procedures and makes chosen ones fail. A call arrives at enter, which
 * bumps an atomic counter and returns at once unless a plan or a log is active; otherwise
 * enterSlow takes the mutex, checks the call against the plans, logs it and hands back the planted
 * result, nullopt meaning that none was due. One shared State holds plans, log and counters, while
 * a thread-local slot keeps a thread's number and its own counts. Both reset and startLog number
 * the threads anew.
 */
#include "sim/faults.h"

#include <array>
#include <atomic>
#include <mutex>

#include "sim/base/lasterror.h"
#include "sys/seam.h"

namespace tv::sim::faults {
namespace {

struct Plan {
  size_t index;
  unsigned remaining;  // calls still to come before the failing one; 0: every call
  bool every;
  std::optional<unsigned> thread;
  Failure failure;
};

struct State {
  // Atomic because enter bumps these without the mutex; the mutex guards the plain fields below.
  std::array<std::atomic<unsigned>, kProcedureCount> counts{};
  // Plans or a log: the gates take the slow path only then.
  std::atomic<bool> active{false};
  std::mutex mu;
  std::vector<Plan> plans;
  size_t fired = 0;
  bool logging = false;
  uint64_t generation = 1;  // a new log numbers threads anew
  unsigned threads = 0;
  std::array<unsigned, kProcedureCount> logged{};
  std::string step;
  std::vector<Call> calls;
};

State& state() {
  static auto* s = new State;  // gates run on threads that outlive static destruction
  return *s;
}

struct ThreadSlot {
  uint64_t generation = 0;
  unsigned number = 0;
  std::array<unsigned, kProcedureCount> logged{};
};
thread_local ThreadSlot tSlot;

void refreshActive(State& s) { s.active.store(s.logging || !s.plans.empty(), std::memory_order_release); }

size_t indexOf(std::string_view proc) {
  size_t i = procedureIndex(proc);
  if (i == kProcedureCount) sys::fatalFault("no failure table entry for " + std::string(proc));
  return i;
}

// The thread's number in the log, given on its first call.
unsigned threadNumber(State& s) {
  // Raising the shared generation outdates every thread's slot at once, without touching other
  // threads' storage. A slot starts at 0 and the state at 1, so a new thread is always numbered on
  // its first slow call.
  if (tSlot.generation != s.generation) {
    tSlot = ThreadSlot{s.generation, s.threads++, {}};
  }
  return tSlot.number;
}

std::optional<uint64_t> enterSlow(State& s, size_t index) {
  std::lock_guard lock(s.mu);
  unsigned thread = threadNumber(s);
  unsigned perThread = ++tSlot.logged[index];
  // Every plan for the procedure counts the call; the first one due fires,
  // and any other due at the same call is spent with it.
  std::optional<Failure> fire;
  for (auto it = s.plans.begin(); it != s.plans.end();) {
    if (it->index != index || (it->thread && *it->thread != thread)) {
      ++it;
      continue;
    }
    // A plan with nth 2 goes from 2 to 1 on the first matching call and to 0 on the second, which
    // fires it. Standing plans skip the countdown, so their 0 never wraps.
    if (it->every || --it->remaining == 0) {
      if (!fire) fire = it->failure;
      if (!it->every) {
        it = s.plans.erase(it);
        continue;
      }
    }
    ++it;
  }
  // Erasing the last plan may have left nothing to do, so later calls can return to the fast path.
  refreshActive(s);
  if (s.logging)
    s.calls.push_back(Call{kProcedures[index].name, thread, ++s.logged[index], perThread, s.step, fire.has_value()});
  if (!fire) return std::nullopt;
  ++s.fired;
  // Set last, just before returning, and only when the convention has a last error.
  if (fire->lastError) setLastError(*fire->lastError);
  return fire->result;
}

}  // namespace

Failure failureOf(std::string_view proc, uint32_t code) {
  switch (kProcedures[indexOf(proc)].returns) {
    case Returns::Code:
      return {code, std::nullopt};
    case Returns::Invalid:
      return {~uint64_t{0}, code};
    case Returns::AllOnes:
      return {0xFFFFFFFFu, code};
    case Returns::NullOnly:
    case Returns::FalseOnly:
      return {0, std::nullopt};
    case Returns::Never:
    case Returns::Bool:
    case Returns::Null:
    case Returns::Zero:
      break;
  }
  return {0, code};
}

std::vector<Failure> forms(std::string_view proc) {
  const Procedure& p = kProcedures[indexOf(proc)];
  if (p.returns == Returns::Never) return {};
  if (p.returns == Returns::NullOnly || p.returns == Returns::FalseOnly) return {failureOf(proc, 0)};
  // The codes' list is the sweep's: an empty one plants nothing.
  std::vector<Failure> out;
  for (uint32_t code : p.codes)
    if (code) out.push_back(failureOf(proc, code));
  return out;
}

void failCall(std::string_view proc, unsigned nth, Failure failure, std::optional<unsigned> thread) {
  if (nth == 0) sys::fatalFault("calls are counted from 1");
  State& s = state();
  std::lock_guard lock(s.mu);
  s.plans.push_back(Plan{indexOf(proc), nth, false, thread, failure});
  refreshActive(s);
}

void failEvery(std::string_view proc, Failure failure) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.plans.push_back(Plan{indexOf(proc), 0, true, std::nullopt, failure});
  refreshActive(s);
}

// Plans from failEvery are never spent, so they keep this above 0 until reset.
size_t pendingFailures() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.plans.size();
}

size_t firedFailures() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.fired;
}

void reset() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.plans.clear();
  s.fired = 0;
  s.logging = false;
  s.calls.clear();
  s.step.clear();
  ++s.generation;
  s.threads = 0;
  s.logged.fill(0);
  for (auto& c : s.counts) c.store(0, std::memory_order_relaxed);
  refreshActive(s);
}

unsigned callCount(std::string_view proc) { return state().counts[indexOf(proc)].load(std::memory_order_relaxed); }

// Plans, the fired count and the totals behind callCount survive; only the log's own numbering
// starts over.
void startLog() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.logging = true;
  s.calls.clear();
  ++s.generation;
  s.threads = 0;
  s.logged.fill(0);
  refreshActive(s);
}

void stopLog() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.logging = false;
  refreshActive(s);
}

std::vector<Call> log() {
  State& s = state();
  std::lock_guard lock(s.mu);
  return s.calls;
}

void step(std::string name) {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.step = std::move(name);
}

std::optional<uint64_t> enter(size_t index) {
  State& s = state();
  // Counted before the active check, so callCount is right even with no plan or log.
  s.counts[index].fetch_add(1, std::memory_order_relaxed);
  if (!s.active.load(std::memory_order_acquire)) return std::nullopt;
  return enterSlow(s, index);
}

}  // namespace tv::sim::faults
