// What the page shows, and its one JSON form. The JSON is compact, keeps the
// field order below, writes absent records and lists as null, and escapes
// "<", ">", "&", U+2028 and U+2029 so that it can sit inside a script.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/types.h"
#include "version.h"

namespace tv::app {

inline constexpr const char* kVersion = TAVRIN_VERSION;

// Where the connection stands. Its text appears only in the page's JSON.
enum class ConnStatus : uint8_t { Off, Connecting, Waiting, On };

// "off", "connecting", "waiting", "on".
std::string_view statusText(ConnStatus s);
// The status a text names; none for any other text.
std::optional<ConnStatus> statusFromText(std::string_view text);

struct uiSub {
  std::string PlanName;
  int64_t EndsAt = 0;
  int64_t QuotaBytes = 0;
  int64_t UsedBytes = 0;
  int64_t MaxDevices = 0;
};

struct uiMe {
  bool Allowed = false;
  std::string Message;                // omitted when empty
  std::optional<uiSub> Subscription;  // omitted when absent
};

struct uiError {
  std::string Code;
  std::string Text;  // omitted when empty
  bool operator==(const uiError&) const = default;
};

using CountryList = std::shared_ptr<const std::vector<api::Country>>;

struct uiState {
  std::string Version = kVersion;
  std::string Lang;
  bool LoggedIn = false;
  bool Busy = false;
  std::string UserName;
  std::optional<uiMe> Me;
  // Replaced as a whole, never changed in place, so snapshots share it.
  CountryList Countries;
  std::string Selected;
  ConnStatus Status = ConnStatus::Off;
  int64_t Since = 0;
  int64_t NowMs = 0;
  uint64_t Rx = 0;
  uint64_t Tx = 0;
  bool KillSwitch = false;
  bool KillSwitchPending = false;
  std::optional<uiError> Error;
};

// Appends the JSON of `s`; never fails (bad UTF-8 is written as U+FFFD).
void appendJSON(std::string& out, const uiState& s);
std::string toJSON(const uiState& s);

// "window.tvUpdate && window.tvUpdate(" + JSON + ")".
std::string pushText(const uiState& s);

}  // namespace tv::app
