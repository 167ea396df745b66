// The backend's HTTP JSON API: six calls, each one request, no retries.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/error.h"
#include "api/transport.h"
#include "api/types.h"

namespace tv::api {

using TokenGetter = std::function<std::string()>;

inline constexpr std::chrono::milliseconds kTimeout{20'000};
inline constexpr size_t kMaxAnswer = 1 << 20;
inline constexpr const char* kAgent = "Tavrin-PC/1.0";

// Shared by every background task; nothing in it changes after New.
class Client {
 public:
  // `timeout` is shortened only by tests.
  static std::shared_ptr<Client> New(std::string baseURL, TokenGetter token,
                                     std::chrono::milliseconds timeout = kTimeout);

  Result<AuthResult> Auth(const std::string& code) const;
  Result<api::Me> Me() const;
  Result<std::vector<Country>> Servers() const;
  Result<ConnectInfo> Connect(const std::string& country, const std::string& publicKey,
                              const std::string& deviceName) const;
  Status DeleteDevice(int64_t id) const;
  Status Logout() const;
  // Ends the requests in flight and fails every later one at once: for the
  // end of the program, when no answer can be used any more.
  void CancelAll() const;

  const std::string BaseURL;
  const TokenGetter Token;
  const std::unique_ptr<Transport> HTTP;
  const std::string Agent;

 private:
  Client(std::string baseURL, TokenGetter token, std::unique_ptr<Transport> http);

  // One request. `body` is compact JSON or none; `answer`, when given, reads
  // a non-empty successful body and returns false when it cannot.
  Status doRequest(const char* method, const std::string& path, std::optional<std::string> body, bool auth,
                   const std::function<bool(std::string_view)>& answer) const;
};

// A compact JSON object of text values; keys are written in the order given.
std::string textObject(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

}  // namespace tv::api
