// Records of the backend's answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::api {

// Travels unchanged to the page. Choosable when available and allowed.
struct Country {
  std::string Code;
  std::string Name;
  bool Available = false;
  bool Allowed = false;
  bool operator==(const Country&) const = default;
};

struct User {
  std::string Name;
};

struct Access {
  bool Allowed = false;
  std::string Reason;
  std::string Message;
};

struct Subscription {
  std::string PlanName;
  int64_t EndsAt = 0;  // Unix milliseconds
  int64_t QuotaBytes = 0;
  int64_t UsedBytes = 0;
  int64_t MaxDevices = 0;
};

struct Me {
  api::User User;
  api::Access Access;
  std::optional<api::Subscription> Subscription;
};

// Read from the keys of the same names, matched without regard to case.
struct Obfuscation {
  int64_t Jc = 0, Jmin = 0, Jmax = 0, S1 = 0, S2 = 0, H1 = 0, H2 = 0, H3 = 0, H4 = 0;
};

struct Device {
  int64_t ID = 0;
  std::string Address;
};

struct Server {
  std::string DNS;
  int64_t MTU = 0;
  std::string PublicKey;
  std::string Endpoint;
  std::optional<api::Obfuscation> Obfuscation;
};

struct ConnectInfo {
  api::Device Device;
  api::Server Server;
};

struct AuthResult {
  std::string Token;
  std::string UserName;
};

}  // namespace tv::api
