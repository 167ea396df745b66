// The administration endpoint: fault plan, clock and device list. Only
// clients on a loopback address reach it.
#include <cstdlib>

#include <httplib.h>

#include "backend/front.h"

namespace tv::backend {

using nlohmann::json;

namespace {
constexpr std::string_view kAdmin = "/admin/";
constexpr long kMaxWaitMs = 60'000;
}  // namespace

void Front::handleAdmin(const httplib::Request& req, httplib::Response& res) {
  // Not there at all for anyone but this machine.
  if (!isLoopback(req.remote_addr)) return sendReply(res, refusal(404, "not_found"));
  std::string_view what = std::string_view(req.path).substr(kAdmin.size());
  bool change = req.method == "POST" || req.method == "PUT";
  bool read = req.method == "GET" || req.method == "HEAD";
  auto bad = [&](std::string_view why) { sendReply(res, refusal(400, "bad_request", why)); };

  if (what == "faults") {
    if (change) {
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return bad("expected a JSON object");
      if (auto ok = faults_.apply(body); !ok) return bad(ok.error().text());
    } else if (!read) {
      return bad("GET or POST");
    } else if (req.has_param("wait_ms")) {
      // Lets a test wait for the request that takes a limited plan.
      char* end = nullptr;
      std::string v = req.get_param_value("wait_ms");
      long ms = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || ms < 0 || ms > kMaxWaitMs) return bad("wait_ms must be from 0 to 60000");
      faults_.awaitTaken(std::chrono::milliseconds(ms));
    }
    return sendReply(res, Reply{200, faults_.describe()});
  }
  if (what == "clock") {
    if (change) {
      json body = json::parse(req.body, nullptr, false);
      auto it = body.is_object() ? body.find("advance_ms") : body.end();
      // A century either way is plenty for tests and keeps the sums in range.
      constexpr int64_t kCenturyMs = 100LL * 366 * 86'400'000;
      if (body.is_discarded() || it == body.end() || !it->is_number_integer())
        return bad("expected {\"advance_ms\": <whole number>}");
      bool small = it->is_number_unsigned() ? it->get<uint64_t>() <= uint64_t(kCenturyMs)
                                            : it->get<int64_t>() >= -kCenturyMs && it->get<int64_t>() <= kCenturyMs;
      int64_t ms = small ? it->get<int64_t>() : 0;
      if (!small || std::abs(clock_.offsetMs() + ms) > kCenturyMs)
        return bad("advance_ms must keep the clock within a century of the real time");
      clock_.advance(ms);
    } else if (!read) {
      return bad("GET or POST");
    }
    return sendReply(res, Reply{200, json{{"now_ms", clock_.nowMs()}, {"offset_ms", clock_.offsetMs()}}});
  }
  if (what == "devices") {
    if (!read) return bad("GET");
    return sendReply(res, Reply{200, service_.devices()});
  }
  sendReply(res, refusal(404, "not_found"));
}

}  // namespace tv::backend
