// The backend's data file: plans, countries, servers and accounts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sys/error.h"

namespace tv::backend {

struct Obfuscation {
  int64_t jc = 0, jmin = 0, jmax = 0, s1 = 0, s2 = 0, h1 = 0, h2 = 0, h3 = 0, h4 = 0;
};

struct Plan {
  std::string id;
  std::string name;
  std::vector<std::string> countries;
};

struct Country {
  std::string code;  // ISO 3166 alpha-2, upper case
  std::string name;  // Uzbek
};

// One AmneziaWG server. The backend hands out `endpoint`, `publicKey`, `dns`,
// `mtu` and `obfuscation`; `listen` and the private key are for whatever
// starts the server process and are never sent to clients.
struct Server {
  std::string id;
  std::string country;
  std::string endpoint;
  std::string listen;
  std::string publicKey;
  std::string privateKey;      // base64, may be empty when a file is given
  std::string privateKeyFile;  // absolute, or empty
  std::string dns;
  int mtu = 1420;
  std::optional<Obfuscation> obfuscation;
  bool down = false;
};

struct SeedDevice {
  int64_t id = 0;
  std::string name;
  std::string publicKey;
  std::string address;  // empty: taken from the pool
  std::string server;
};

struct Account {
  std::string codeHash;  // SHA-256 hex of the normalised code
  std::string name;
  std::string plan;      // empty: no subscription
  int64_t endsAtMs = 0;  // Unix milliseconds
  int64_t quotaBytes = 0;  // 0: unlimited
  int64_t usedBytes = 0;
  int maxDevices = 0;
  bool blocked = false;
  std::vector<SeedDevice> devices;
};

struct Data {
  std::string addressPool = "10.8.0.0/16";
  std::vector<Plan> plans;
  std::vector<Country> countries;
  std::vector<Server> servers;
  std::vector<Account> accounts;

  const Plan* plan(std::string_view id) const;
  const Country* country(std::string_view code) const;
  const Server* server(std::string_view id) const;
};

// Access codes are compared without dashes, white space and letter case.
std::string normaliseCode(std::string_view code);

// A point in time: Unix milliseconds, or a text relative to `nowMs` such as
// "in 30 days", "3 days ago", "+12h", "-90m", "now".
Result<int64_t> parseTime(const nlohmann::json& value, int64_t nowMs);

// Checks the whole file; relative times are taken against `nowMs` and
// relative key-file paths against `baseDir`.
Result<Data> parseData(const nlohmann::json& doc, int64_t nowMs, const std::filesystem::path& baseDir);
Result<Data> loadData(const std::filesystem::path& file, int64_t nowMs);

}  // namespace tv::backend
