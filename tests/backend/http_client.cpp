/*
 * Sends single HTTP requests through libcurl and returns each outcome as a plain value, with
 * transport errors in its code field instead of exceptions. The client methods only build a
 * request and leave the transfer to send(). Sign-in and connect go through call(), which adds the
 * stored token; admin() sends none. A successful sign-in replaces that token, so it has to come
 * before calls that need a session.
 */
#include "backend/http_client.h"

#include "backend/crypto.h"

namespace tv::backend::test {
namespace {

// libcurl may call this many times for one body, so it appends. Returning anything but the full
// byte count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::string HttpAnswer::reason() const {
  auto doc = json();
  // A fixed text stands in for a missing or non-string reason, so a comparison in a test fails
  // readably instead of throwing.
  if (!doc.is_object() || !doc.contains("reason") || !doc["reason"].is_string()) return "<none>";
  return doc["reason"].get<std::string>();
}

HttpAnswer send(const HttpRequest& request) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  std::string auth = "Authorization: Bearer " + request.token;
  if (!request.token.empty()) headers = curl_slist_append(headers, auth.c_str());
  if (request.body) headers = curl_slist_append(headers, "Content-Type: application/json");
  // A header with no value removes libcurl's own "Expect: 100-continue", which could make a larger
  // body wait for an interim answer.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  // Without this libcurl would wait for a body that an answer to HEAD does not have.
  if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  if (request.body) {
    // libcurl keeps only the pointer; the request outlives the transfer, so no copy is needed.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  // Keeps libcurl from using signals for time-outs, which matters because tests send from several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  answer.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  char* type = nullptr;
  // The type string belongs to the handle and must be copied before the cleanup.
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) answer.contentType = type;
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

HttpAnswer ApiClient::call(const std::string& method, const std::string& path,
                           const std::optional<nlohmann::json>& body) const {
  HttpRequest r;
  r.method = method;
  r.url = base_ + "/api/v1/" + path;
  if (body) r.body = body->dump();
  r.token = token_;
  return send(r);
}

HttpAnswer ApiClient::signIn(const std::string& code) {
  HttpAnswer a = call("POST", "auth", nlohmann::json{{"code", code}});
  auto doc = a.json();
  // The object check must come first: indexing a discarded value or an array by name is an error
  // in nlohmann::json. A failed sign-in leaves the old token in place.
  if (a.status == 200 && doc.is_object() && doc["token"].is_string()) token_ = doc["token"].get<std::string>();
  return a;
}

HttpAnswer ApiClient::connect(const std::string& country, const std::string& publicKey, const std::string& device) {
  return call("POST", "connect", nlohmann::json{{"country", country}, {"device_name", device}, {"public_key", publicKey}});
}

HttpAnswer ApiClient::admin(const std::string& method, const std::string& what,
                            const std::optional<nlohmann::json>& body) const {
  HttpRequest r;
  r.method = method;
  r.url = base_ + "/admin/" + what;
  if (body) r.body = body->dump();
  return send(r);
}

std::string newDeviceKey() {
  initCrypto();
  std::string hex = randomHex(32);
  Key key{};
  // Two hex digits make one byte: "1f" becomes 31. The text must hold at least twice as many
  // digits as the key has bytes.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  return base64(key);
}

}  // namespace tv::backend::test
