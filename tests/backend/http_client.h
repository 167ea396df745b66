// A small libcurl client for talking to the real server in tests.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::backend::test {

struct HttpAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string contentType;

  // The body as JSON; a discarded value when it is none.
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string reason() const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::string token;  // sent as "Authorization: Bearer <token>" when not empty
  std::vector<std::string> headers;
  long timeoutMs = 30'000;
};

HttpAnswer send(const HttpRequest& request);

// The API under a base URL, with the session token of the last sign-in.
class ApiClient {
 public:
  explicit ApiClient(std::string base) : base_(std::move(base)) {}

  HttpAnswer call(const std::string& method, const std::string& path,
                  const std::optional<nlohmann::json>& body = std::nullopt) const;
  // Signs in and keeps the token; returns the answer.
  HttpAnswer signIn(const std::string& code);
  HttpAnswer connect(const std::string& country, const std::string& publicKey, const std::string& device = "PC");
  HttpAnswer admin(const std::string& method, const std::string& what,
                   const std::optional<nlohmann::json>& body = std::nullopt) const;

  const std::string& token() const { return token_; }
  void setToken(std::string token) { token_ = std::move(token); }

 private:
  std::string base_;
  std::string token_;
};

// A fresh random device key in base64.
std::string newDeviceKey();

}  // namespace tv::backend::test
