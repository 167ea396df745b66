/*
 * Writes the page's state as JSON and wraps it in a script call. The helpers all append to one
 * string, from single values up through records and lists to appendJSON, so no partial texts are
 * built and joined. toJSON gives the bare JSON, pushText the same inside the call.
 */
#include "app/uistate.h"

#include <charconv>

#include "sys/jsonstr.h"

namespace tv::app {
namespace {

template <class I>
void number(std::string& out, I v) {
  // A 64-bit integer takes at most 20 characters with its sign, so to_chars cannot run out of
  // room. It writes no terminator, hence the append by range.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void boolean(std::string& out, bool v) { out += v ? "true" : "false"; }

// `"key":`; keys are plain ASCII and need no escaping.
void key(std::string& out, std::string_view k, bool first = false) {
  // The caller marks the first key of each object; without that the object would begin with a
  // comma and not parse.
  if (!first) out += ',';
  out += '"';
  out.append(k);
  out += "\":";
}

void appendSubscription(std::string& out, const uiSub& s) {
  out += '{';
  key(out, "planName", true);
  json::appendString(out, s.PlanName);
  key(out, "endsAt");
  number(out, s.EndsAt);
  key(out, "quotaBytes");
  number(out, s.QuotaBytes);
  key(out, "usedBytes");
  number(out, s.UsedBytes);
  key(out, "maxDevices");
  number(out, s.MaxDevices);
  out += '}';
}

// An empty message or absent subscription leaves no key at all, unlike the absent top-level
// records, which are written as null.
void appendMe(std::string& out, const uiMe& m) {
  out += '{';
  key(out, "allowed", true);
  boolean(out, m.Allowed);
  if (!m.Message.empty()) {
    key(out, "message");
    json::appendString(out, m.Message);
  }
  if (m.Subscription) {
    key(out, "subscription");
    appendSubscription(out, *m.Subscription);
  }
  out += '}';
}

void appendCountries(std::string& out, const std::vector<api::Country>& list) {
  out += '[';
  bool first = true;
  for (const auto& c : list) {
    if (!first) out += ',';
    first = false;
    out += '{';
    key(out, "code", true);
    json::appendString(out, c.Code);
    key(out, "name");
    json::appendString(out, c.Name);
    key(out, "available");
    boolean(out, c.Available);
    key(out, "allowed");
    boolean(out, c.Allowed);
    out += '}';
  }
  out += ']';
}

void appendError(std::string& out, const uiError& e) {
  out += '{';
  key(out, "code", true);
  json::appendString(out, e.Code);
  if (!e.Text.empty()) {
    key(out, "text");
    json::appendString(out, e.Text);
  }
  out += '}';
}

}  // namespace

std::string_view statusText(ConnStatus s) {
  // No default: a new status must get its text here.
  switch (s) {
    case ConnStatus::Off: return "off";
    case ConnStatus::Connecting: return "connecting";
    case ConnStatus::Waiting: return "waiting";
    case ConnStatus::On: return "on";
  }
  return "off";  // not a ConnStatus value
}

std::optional<ConnStatus> statusFromText(std::string_view text) {
  // Searches by statusText itself, so the two directions cannot disagree on a text. A new status
  // must be added to this list too, or its text is not recognised.
  for (auto s : {ConnStatus::Off, ConnStatus::Connecting, ConnStatus::Waiting, ConnStatus::On})
    if (statusText(s) == text) return s;
  return std::nullopt;
}

// Every top-level key is written each time, so the result is a whole state and not a change to the
// last one. Existing text in `out` is kept, which lets pushText put its head first.
void appendJSON(std::string& out, const uiState& s) {
  out += '{';
  key(out, "version", true);
  json::appendString(out, s.Version);
  key(out, "lang");
  json::appendString(out, s.Lang);
  key(out, "loggedIn");
  boolean(out, s.LoggedIn);
  key(out, "busy");
  boolean(out, s.Busy);
  key(out, "userName");
  json::appendString(out, s.UserName);
  key(out, "me");
  if (s.Me) appendMe(out, *s.Me);
  else out += "null";
  key(out, "countries");
  if (s.Countries) appendCountries(out, *s.Countries);
  else out += "null";
  key(out, "selected");
  json::appendString(out, s.Selected);
  key(out, "status");
  json::appendString(out, statusText(s.Status));
  key(out, "since");
  number(out, s.Since);
  key(out, "nowMs");
  number(out, s.NowMs);
  key(out, "rx");
  number(out, s.Rx);
  key(out, "tx");
  number(out, s.Tx);
  key(out, "killSwitch");
  boolean(out, s.KillSwitch);
  key(out, "killSwitchPending");
  boolean(out, s.KillSwitchPending);
  key(out, "error");
  if (s.Error) appendError(out, *s.Error);
  else out += "null";
  out += '}';
}

std::string toJSON(const uiState& s) {
  std::string out;
  appendJSON(out, s);
  return out;
}

std::string pushText(const uiState& s) {
  // The guard before the call makes the script do nothing while the page has not defined tvUpdate.
  constexpr std::string_view head = "window.tvUpdate && window.tvUpdate(";
  std::string out;
  // Room for a typical state with a full country list in one allocation.
  size_t countries = s.Countries ? s.Countries->size() : 0;
  // With 50 countries this is 35 + 512 + 4800 = 5347 bytes. It is only a starting size: longer
  // names make the string grow.
  out.reserve(head.size() + 512 + countries * 96);
  out.append(head);
  appendJSON(out, s);
  out += ')';
  return out;
}

}  // namespace tv::app
