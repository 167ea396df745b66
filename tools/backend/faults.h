// Fault modes for client tests: every API answer may be delayed and/or
// replaced by a broken one. Set from the command line or the administration
// endpoint; safe to use from every request thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "sys/error.h"

namespace tv::backend {

enum class FaultMode {
  none,
  error500,  // 500 with an HTML body
  badJson,   // 200 with a body that is not JSON
  huge,      // 200 with a JSON body over 1 MiB
  close,     // the connection is closed without an answer
};

std::string_view faultName(FaultMode mode);
std::optional<FaultMode> faultByName(std::string_view name);

struct FaultPlan {
  FaultMode mode = FaultMode::none;
  int64_t delayMs = 0;
  // How many API requests the plan still applies to; -1: every one. When it
  // reaches 0 the plan reverts to no fault.
  int64_t remaining = -1;
};

class Faults {
 public:
  void set(FaultPlan plan);
  FaultPlan get() const;
  // The plan for one API request, counting it against `remaining`.
  FaultPlan take();

  // Applies a JSON change such as {"mode":"close","delay_ms":200,"count":1};
  // missing keys keep their values.
  Status apply(const nlohmann::json& change);
  nlohmann::json describe() const;

  // Waits until a plan limited by `count` has been taken by as many requests
  // (at once for a plan without a limit), at most `bound` or until stop();
  // true when it has been.
  bool awaitTaken(std::chrono::milliseconds bound);
  // Ends every wait: the server is stopping.
  void stop();

 private:
  mutable std::mutex mu_;
  std::condition_variable taken_;
  FaultPlan plan_;
  bool stopping_ = false;
};

}  // namespace tv::backend
