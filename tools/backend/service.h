// The six calls of the API over the loaded data, behind one lock. Every call
// returns a complete answer; nothing here knows about HTTP transport.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "backend/clock.h"
#include "backend/data.h"
#include "backend/pool.h"
#include "backend/sessions.h"
#include "sys/error.h"

namespace tv::backend {

struct Reply {
  int status = 200;
  nlohmann::json body;  // null: no body (204)
};

// An error answer: {"error": <Uzbek text>, "reason": <reason>}.
Reply refusal(int status, std::string_view reason);
Reply refusal(int status, std::string_view reason, std::string_view message);

struct ServiceOptions {
  int64_t sessionLifetimeMs = 0;  // 0: until logout
  int maxFailures = 5;            // failed sign-ins per client per window; 0: no limit
  int64_t throttleWindowMs = 60'000;
};

class Service {
 public:
  static Result<std::unique_ptr<Service>> create(Data data, const Clock& clock, ServiceOptions options);

  // `client` is the caller's address, for the throttle.
  Reply auth(const std::string& client, std::string_view body);
  Reply me(std::string_view token);
  Reply servers(std::string_view token);
  Reply connect(std::string_view token, std::string_view body);
  Reply deleteDevice(std::string_view token, std::string_view id);
  Reply logout(std::string_view token);

  // Every registered device with its account's name, key, address and server:
  // what a VPN server process needs to know its peers. No codes or tokens.
  nlohmann::json devices() const;

  // Called after a connect or a device deletion succeeded, outside the
  // service's lock (the VPN servers follow the device list). Set it before
  // serving.
  void setOnDevicesChanged(std::function<void()> fn) { onDevicesChanged_ = std::move(fn); }

 private:
  struct Device {
    int64_t id = 0;
    size_t account = 0;
    std::string name;
    std::string publicKey;  // canonical base64
    uint32_t address = 0;
    std::string server;
  };
  struct Access {
    bool allowed = false;
    std::string reason;
  };

  Service(Data data, const Clock& clock, ServiceOptions options, AddressPool pool);
  Status seedDevices();
  Access accessOf(const Account& account, int64_t nowMs) const;
  bool inPlan(const Account& account, std::string_view country) const;
  const Server* pickServer(std::string_view country, const Device* existing) const;
  size_t devicesOf(size_t account) const;
  Reply connected(const Device& device, const Server& server) const;
  // The calls themselves; they take the lock.
  Reply answerConnect(std::string_view token, std::string_view body);
  Reply answerDeleteDevice(std::string_view token, std::string_view id);

  const Data data_;
  const Clock& clock_;
  mutable std::mutex mu_;
  Sessions sessions_;
  Throttle throttle_;
  AddressPool pool_;
  std::function<void()> onDevicesChanged_;
  std::map<int64_t, Device> devices_;
  std::map<std::string, int64_t, std::less<>> byKey_;
  std::map<std::string, size_t> byCode_;  // code hash -> account
  int64_t nextId_ = 1;
};

}  // namespace tv::backend
