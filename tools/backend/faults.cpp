/*
 * Holds the one fault plan that API requests share and hands it out under a mutex. apply() or
 * set() installs a plan, take() returns a copy and uses up one of its count, and awaitTaken()
 * sleeps until a limited plan is exhausted, its time runs out or stop() ends the wait.
 */
#include "backend/faults.h"

#include "sys/format.h"

namespace tv::backend {
namespace {

constexpr std::pair<FaultMode, std::string_view> kNames[] = {
    {FaultMode::none, "none"},         {FaultMode::error500, "error500"}, {FaultMode::badJson, "bad_json"},
    {FaultMode::huge, "huge"},         {FaultMode::close, "close"},
};

constexpr int64_t kMaxDelayMs = 600'000;

}  // namespace

std::string_view faultName(FaultMode mode) {
  for (auto& [m, name] : kNames)
    if (m == mode) return name;
  return "none";
}

std::optional<FaultMode> faultByName(std::string_view name) {
  for (auto& [m, n] : kNames)
    if (n == name) return m;
  return std::nullopt;
}

void Faults::set(FaultPlan plan) {
  std::lock_guard lock(mu_);
  plan_ = plan;
}

FaultPlan Faults::get() const {
  std::lock_guard lock(mu_);
  return plan_;
}

FaultPlan Faults::take() {
  std::lock_guard lock(mu_);
  FaultPlan now = plan_;
  // The copy made above still carries the fault, so the last counted request gets it too. With a
  // count of 1, this request receives the plan, the stored one returns to the defaults with
  // remaining -1, and waiters wake.
  if (plan_.remaining > 0 && --plan_.remaining == 0) {
    plan_ = FaultPlan{};
    taken_.notify_all();
  }
  return now;
}

Status Faults::apply(const nlohmann::json& change) {
  if (!change.is_object()) return fail("expected a JSON object");
  std::lock_guard lock(mu_);
  // Edits go to a copy, so an error in a later key leaves the active plan untouched.
  FaultPlan next = plan_;
  if (auto it = change.find("mode"); it != change.end()) {
    auto mode = it->is_string() ? faultByName(it->get<std::string>()) : std::nullopt;
    if (!mode) return fail("mode must be one of none, error500, bad_json, huge, close");
    next.mode = *mode;
  }
  if (auto it = change.find("delay_ms"); it != change.end()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 0 || it->get<int64_t>() > kMaxDelayMs)
      return fail(strf("delay_ms must be a whole number from 0 to %d", kMaxDelayMs));
    next.delayMs = it->get<int64_t>();
  }
  // An absent or null count means no limit; the rest of an earlier count is not carried over.
  next.remaining = -1;
  if (auto it = change.find("count"); it != change.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() < 1) return fail("count must be a whole number from 1 up");
    next.remaining = it->get<int64_t>();
  }
  plan_ = next;
  return {};
}

bool Faults::awaitTaken(std::chrono::milliseconds bound) {
  std::unique_lock lock(mu_);
  return taken_.wait_for(lock, bound, [this] { return stopping_ || plan_.remaining < 0; }) && !stopping_;
}

void Faults::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so a waiter cannot miss it between testing the condition and going to
    // sleep.
    stopping_ = true;
  }
  taken_.notify_all();
}

nlohmann::json Faults::describe() const {
  std::lock_guard lock(mu_);
  return nlohmann::json{{"mode", faultName(plan_.mode)},
                        {"delay_ms", plan_.delayMs},
                        {"count", plan_.remaining < 0 ? nlohmann::json(nullptr) : nlohmann::json(plan_.remaining)}};
}

}  // namespace tv::backend
