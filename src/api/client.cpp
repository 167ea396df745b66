/*
 * Turns each backend call into one HTTP exchange. The call methods pass a verb, a path, an
 * optional JSON body and a decoder to doRequest, which builds the request, sends it through HTTP
 * and maps the outcome to a Status. The decoder fills a local result, and the method returns it
 * only after doRequest succeeds and, for Auth and Connect, after the fields they need are found
 * non-empty.
 */
#include "api/client.h"

#include "api/decode.h"
#include "api/url.h"
#include "sys/jsonstr.h"

namespace tv::api {
namespace {

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A token travels in a header: a control character could end that header
// and start another, and bytes outside ASCII have no agreed meaning there.
bool headerSafe(std::string_view s) {
  // Space to tilde (0x20 to 0x7e) pass. An empty string passes too, so callers test for that
  // separately.
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7f) return false;
  return true;
}

bool blank(std::string_view s) {
  return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::string textObject(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  std::string out = "{";
  for (const auto& [k, v] : fields) {
    // More than the opening brace means a field is already written, so a comma is due.
    if (out.size() > 1) out += ',';
    json::appendString(out, k);
    out += ':';
    json::appendString(out, v);
  }
  out += '}';
  return out;
}

Client::Client(std::string baseURL, TokenGetter token, std::unique_ptr<Transport> http)
    : BaseURL(std::move(baseURL)), Token(std::move(token)), HTTP(std::move(http)), Agent(kAgent) {}

std::shared_ptr<Client> Client::New(std::string baseURL, TokenGetter token, std::chrono::milliseconds timeout) {
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<Client>(new Client(trimTrailingSlashes(std::move(baseURL)), std::move(token),
                                            newTransport(kAgent, timeout, kMaxAnswer)));
}

Status Client::doRequest(const char* method, const std::string& path, std::optional<std::string> body, bool auth,
                         const std::function<bool(std::string_view)>& answer) const {
  HTTPRequest req;
  req.method = method;
  req.url = BaseURL + "/api/v1/" + path;
  if (auto u = parseURL(req.url); !u) return fail(u.error());
  req.headers = {{"Accept", "application/json"}, {"User-Agent", Agent}};
  if (body) {
    req.hasBody = true;
    req.body = std::move(*body);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  if (auth && Token) {
    // Asked anew for each request, so a changed token takes effect without a new Client.
    std::string token = Token();
    // A stored token that could not have come from a sign-in is not sent;
    // the backend then answers as to a signed-out client.
    if (!token.empty() && headerSafe(token)) req.headers.emplace_back("Authorization", "Bearer " + token);
  }
  auto resp = HTTP->roundTrip(req);
  if (!resp) return fail(noAnswerError(std::move(resp.error())));
  // A redirect status that reaches this point counts as a failure too.
  if (resp->status < 200 || resp->status > 299) {
    std::string message, reason;
    decodeErrorAnswer(resp->body, message, reason);
    return fail(makeError(resp->status, std::move(message), std::move(reason)));
  }
  // A blank 2xx body is a success that leaves the caller's result at its defaults. A body the
  // decoder refuses keeps its real status but gets kBadResponse as the reason.
  if (answer && !blank(resp->body) && !answer(resp->body)) return fail(makeError(resp->status, {}, kBadResponse));
  return {};
}

Result<AuthResult> Client::Auth(const std::string& code) const {
  AuthResult out;
  auto s = doRequest("POST", "auth", textObject({{"code", code}}), false,
                     [&](std::string_view b) { return decodeAuth(b, out); });
  if (!s) return fail(s.error());
  // A blank body or a missing key gets past doRequest, so the token is checked here before anyone
  // can store it.
  if (out.Token.empty() || !headerSafe(out.Token)) return fail(makeError(200, {}, kBadResponse));
  return out;
}

Result<api::Me> Client::Me() const {
  api::Me out;
  auto s = doRequest("GET", "me", std::nullopt, true, [&](std::string_view b) { return decodeMe(b, out); });
  if (!s) return fail(s.error());
  return out;
}

Result<std::vector<Country>> Client::Servers() const {
  std::vector<Country> out;
  auto s = doRequest("GET", "servers", std::nullopt, true, [&](std::string_view b) { return decodeServers(b, out); });
  if (!s) return fail(s.error());
  return out;
}

Result<ConnectInfo> Client::Connect(const std::string& country, const std::string& publicKey,
                                    const std::string& deviceName) const {
  ConnectInfo out;
  auto body = textObject({{"country", country}, {"device_name", deviceName}, {"public_key", publicKey}});
  auto s = doRequest("POST", "connect", std::move(body), true, [&](std::string_view b) { return decodeConnect(b, out); });
  if (!s) return fail(s.error());
  if (out.Server.PublicKey.empty() || out.Server.Endpoint.empty() || out.Device.Address.empty())
    return fail(makeError(200, {}, kBadResponse));
  return out;
}

Status Client::DeleteDevice(int64_t id) const {
  // With no decoder the answer's body is ignored and any 2xx is success.
  return doRequest("DELETE", "devices/" + std::to_string(id), std::nullopt, true, nullptr);
}

void Client::CancelAll() const { HTTP->cancelAll(); }

Status Client::Logout() const { return doRequest("POST", "logout", std::string("{}"), true, nullptr); }

}  // namespace tv::api
