// The six calls and every refusal, against the real server with the demo data.
#include <gtest/gtest.h>

#include <set>

#include "backend/demo_codes.h"
#include "backend/http_client.h"
#include "backend/server_process.h"

namespace tv::backend::test {
namespace {

using nlohmann::json;

// googletest builds a new fixture object for each test, so every test runs against its own server
// process started from the demo data, and sessions made in one test are not met in the next.
class BackendApi : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test talks to a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server.started()) << "the server did not print its address"; }
  ApiClient client() const { return ApiClient(server.url()); }
  ApiClient signedIn(const char* code) const {
    ApiClient c = client();
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failed sign-in the client is still returned, and the calls made with it fail in
    // turn.
    EXPECT_EQ(c.signIn(code).status, 200) << code;
    return c;
  }

  ServerProcess server{{"--quiet", "--data", TAVRIN_BACKEND_DEMO}};
};

TEST_F(BackendApi, PrintsALoopbackAddressWithTheChosenPort) {
  EXPECT_TRUE(server.url().starts_with("http://127.0.0.1:")) << server.url();
  EXPECT_GT(server.port(), 0);
}

TEST_F(BackendApi, SignInComparesCodesWithoutDashesSpacesOrCase) {
  // Without dashes, spaces, tabs and case all four spellings come down to TAVRDEMO2026.
  for (const char* code : {"TAVR-DEMO-2026", "tavrdemo2026", " tavr - demo 2026 ", "TaVr-DeMo-2026\t"}) {
    ApiClient c = client();
    HttpAnswer a = c.signIn(code);
    // Fatal, since the lines below read fields that a refusal would not carry.
    ASSERT_EQ(a.status, 200) << code;
    json doc = a.json();
    EXPECT_EQ(doc["user"]["name"], "Demo foydalanuvchi");
    EXPECT_EQ(doc["token"].get<std::string>().size(), 64u);
    EXPECT_TRUE(a.contentType.starts_with("application/json")) << a.contentType;
  }
}

TEST_F(BackendApi, EverySignInGetsAFreshToken) {
  ApiClient a = signedIn(kDemo), b = signedIn(kDemo);
  EXPECT_NE(a.token(), b.token());
  // The second sign-in does not end the first session: both tokens work side by side.
  EXPECT_EQ(a.call("GET", "me").status, 200);
  EXPECT_EQ(b.call("GET", "me").status, 200);
}

TEST_F(BackendApi, SignInRefusals) {
  // A code one character short of a real one is as unknown as a made-up one. The empty code is
  // still a well-formed request, so it gets 401 and not 400. A blocked user gets 403, a different
  // answer from that for an unknown code.
  struct Case {
    const char* code;
    long status;
    const char* reason;
  } cases[] = {
      {"AAAA-BBBB-CCCC", 401, "auth"},
      {"TAVR-DEMO-202", 401, "auth"},
      {"", 401, "auth"},
      {kBlocked, 403, "blocked"},
  };
  for (auto& c : cases) {
    ApiClient api = client();
    HttpAnswer a = api.signIn(c.code);
    EXPECT_EQ(a.status, c.status) << c.code;
    EXPECT_EQ(a.reason(), c.reason) << c.code;
    EXPECT_FALSE(a.json()["error"].get<std::string>().empty()) << "an Uzbek message for " << c.code;
  }
}

TEST_F(BackendApi, MeDescribesAccessAndSubscription) {
  // Accounts without access can still sign in and call me with status 200; the refusal is told in
  // the access object instead.
  struct Case {
    const char* code;
    bool allowed;
    const char* reason;
    bool subscription;
  } cases[] = {
      {kDemo, true, "", true},
      {kPremium, true, "", true},
      {kExpired, false, "expired", true},
      {kNoSubscription, false, "no_subscription", false},
      {kQuota, false, "quota", true},
  };
  for (auto& c : cases) {
    ApiClient api = signedIn(c.code);
    HttpAnswer a = api.call("GET", "me");
    ASSERT_EQ(a.status, 200) << c.code;
    json doc = a.json();
    EXPECT_EQ(doc["access"]["allowed"], c.allowed) << c.code;
    EXPECT_EQ(doc["access"]["reason"], c.reason) << c.code;
    // The message must be empty exactly when access is allowed, so one comparison checks both
    // directions.
    EXPECT_EQ(doc["access"]["message"].get<std::string>().empty(), c.allowed) << c.code;
    EXPECT_EQ(doc["subscription"].is_object(), c.subscription) << c.code;
    EXPECT_FALSE(doc["user"]["name"].get<std::string>().empty());
  }
}

TEST_F(BackendApi, MeGivesTheDemoSubscriptionInFull) {
  json sub = signedIn(kDemo).call("GET", "me").json()["subscription"];
  EXPECT_EQ(sub["plan_name"], "Standart");
  // 100 shifted left by 30 is 107,374,182,400 bytes, or 100 GiB; the used bytes below are 12.5
  // GiB.
  EXPECT_EQ(sub["quota_bytes"], 100LL << 30);
  EXPECT_EQ(sub["used_bytes"], 13421772800LL);
  EXPECT_EQ(sub["max_devices"], 3);
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // The division drops the fraction: an end set 30 days ahead and read a few milliseconds later
  // has 29.99 days left, which gives 29. Only a reading in the same millisecond gives 30.
  int64_t days = (sub["ends_at"].get<int64_t>() - now) / 86'400'000;
  EXPECT_TRUE(days == 29 || days == 30) << days;
}

TEST_F(BackendApi, ServersFollowThePlanAndTheServerList) {
  json countries = signedIn(kDemo).call("GET", "servers").json()["countries"];
  ASSERT_GE(countries.size(), 12u);
  // The two flags are independent: available tells whether the country has a server, allowed
  // whether the plan includes it.
  std::map<std::string, std::pair<bool, bool>> seen;  // code -> available, allowed
  for (auto& c : countries) {
    EXPECT_FALSE(c["name"].get<std::string>().empty());
    seen[c["code"]] = {c["available"], c["allowed"]};
  }
  EXPECT_EQ(seen["DE"], std::make_pair(true, true));
  EXPECT_EQ(seen["US"], std::make_pair(true, false));   // not in the standard plan
  EXPECT_EQ(seen["UZ"], std::make_pair(false, true));   // no server yet
  EXPECT_EQ(seen["TR"], std::make_pair(true, true));    // its server is down, but it has one

  // The two extremes: without a subscription no country is allowed, and with the premium plan each
  // one is, even UZ, which has no server yet.
  json none = signedIn(kNoSubscription).call("GET", "servers").json()["countries"];
  for (auto& c : none) EXPECT_FALSE(c["allowed"].get<bool>()) << c["code"];
  json all = signedIn(kPremium).call("GET", "servers").json()["countries"];
  for (auto& c : all) EXPECT_TRUE(c["allowed"].get<bool>()) << c["code"];
}

TEST_F(BackendApi, ConnectAnswersWithDeviceAndServer) {
  ApiClient api = signedIn(kDemo);
  HttpAnswer a = api.connect("DE", newDeviceKey());
  ASSERT_EQ(a.status, 200) << a.body;
  json doc = a.json();
  EXPECT_GT(doc["device"]["id"].get<int64_t>(), 0);
  EXPECT_TRUE(doc["device"]["address"].get<std::string>().starts_with("10.8.")) << doc;
  // A /32 is a single host address, so a device gets one address and no subnet.
  EXPECT_TRUE(doc["device"]["address"].get<std::string>().ends_with("/32")) << doc;
  json s = doc["server"];
  EXPECT_EQ(s["public_key"], "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A=");
  EXPECT_EQ(s["endpoint"], "127.0.0.1:51820");
  EXPECT_EQ(s["dns"], "1.1.1.1, 1.0.0.1");
  EXPECT_EQ(s["mtu"], 1420);
  // The values must be JSON integers; the same digits sent as a string would fail here.
  for (const char* k : {"Jc", "Jmin", "Jmax", "S1", "S2", "H1", "H2", "H3", "H4"})
    EXPECT_TRUE(s["obfuscation"][k].is_number_integer()) << k;
  EXPECT_EQ(s["obfuscation"]["Jc"], 4);

  // For a server without these settings the key stays in the answer and holds null; it is not left
  // out.
  json plain = api.connect("FI", newDeviceKey()).json();
  EXPECT_TRUE(plain["server"].contains("obfuscation"));
  EXPECT_TRUE(plain["server"]["obfuscation"].is_null());
}

TEST_F(BackendApi, TheSameKeyIsTheSameDevice) {
  ApiClient api = signedIn(kDemo);
  std::string key = newDeviceKey();
  json first = api.connect("DE", key, "laptop").json();
  // The same key in another country keeps its device, id and address included, while the server in
  // the answer changes to the new country's.
  json again = api.connect("NL", key, "laptop").json();
  EXPECT_EQ(first["device"], again["device"]);
  EXPECT_EQ(again["server"]["public_key"], "X/CEpaknmGVXD5LFBFNFGNJTNhYgOIsRWho/CjKeHEo=");
  // Two more devices fit into the limit of three: the reused key counted once.
  EXPECT_EQ(api.connect("DE", newDeviceKey()).status, 200);
  // This is the third device and fills the limit; the next new key gets 409.
  EXPECT_EQ(api.connect("DE", newDeviceKey()).status, 200);
  HttpAnswer full = api.connect("DE", newDeviceKey());
  EXPECT_EQ(full.status, 409);
  EXPECT_EQ(full.reason(), "device_limit");
  EXPECT_EQ(api.connect("DE", key).status, 200) << "a registered key still connects at the limit";
}

TEST_F(BackendApi, DevicesGetDistinctAddressesFromThePool) {
  // The premium account is used because five devices would not fit into the demo account's limit
  // of three.
  ApiClient api = signedIn(kPremium);
  std::set<std::string> addresses;
  // A set drops duplicates, so five entries at the end mean that five different addresses were
  // given out.
  for (int i = 0; i < 5; ++i) addresses.insert(api.connect("DE", newDeviceKey()).json()["device"]["address"]);
  EXPECT_EQ(addresses.size(), 5u);
  EXPECT_EQ(addresses.count("10.8.0.1/32"), 0u) << "the first host address is the server's";
  EXPECT_EQ(addresses.count("10.8.0.0/32"), 0u);
}

TEST_F(BackendApi, ConnectRefusals) {
  // The first three accounts are refused for their own state, before the choice of country
  // matters. After that the country decides: outside the plan or unknown gives 403, in the plan
  // without a server 404, and with a server that is down 503. The last three concern devices: a
  // key registered to another account, or no room for a new one.
  struct Case {
    const char* code;
    const char* country;
    std::string key;
    long status;
    const char* reason;
  } cases[] = {
      {kExpired, "DE", newDeviceKey(), 403, "expired"},
      {kNoSubscription, "DE", newDeviceKey(), 403, "no_subscription"},
      {kQuota, "DE", newDeviceKey(), 403, "quota"},
      {kDemo, "US", newDeviceKey(), 403, "country"},
      {kDemo, "XX", newDeviceKey(), 403, "country"},
      {kDemo, "UZ", newDeviceKey(), 404, "no_server"},
      {kDemo, "TR", newDeviceKey(), 503, "server_unreachable"},
      {kDemo, "DE", kOwnedKey, 409, "key_in_use"},
      {kPremium, "DE", kFullAccountKey, 409, "key_in_use"},
      {kDeviceLimit, "DE", newDeviceKey(), 409, "device_limit"},
  };
  for (auto& c : cases) {
    // Each case signs in anew, which works even for accounts that may not connect.
    ApiClient api = signedIn(c.code);
    HttpAnswer a = api.connect(c.country, c.key);
    EXPECT_EQ(a.status, c.status) << c.code << " " << c.country << ": " << a.body;
    EXPECT_EQ(a.reason(), c.reason) << c.code << " " << c.country;
    EXPECT_FALSE(a.json()["error"].get<std::string>().empty());
  }
}

TEST_F(BackendApi, CountryCodesAreReadWithoutCase) {
  EXPECT_EQ(signedIn(kDemo).connect("de", newDeviceKey()).status, 200);
}

TEST_F(BackendApi, OwnersConnectWithTheirOwnKeys) {
  // These are the two keys refused as key_in_use to other accounts in ConnectRefusals; here their
  // owners present them.
  EXPECT_EQ(signedIn(kKeyOwner).connect("NL", kOwnedKey).status, 200);
  // This account is at its device limit, but a key it has already registered adds no device.
  EXPECT_EQ(signedIn(kDeviceLimit).connect("DE", kFullAccountKey).status, 200);
}

TEST_F(BackendApi, DeleteDeviceOnlyForItsOwner) {
  ApiClient owner = signedIn(kDemo), other = signedIn(kPremium);
  json device = owner.connect("DE", newDeviceKey()).json()["device"];
  std::string path = "devices/" + std::to_string(device["id"].get<int64_t>());

  // Another account's device gets the same 404 and reason as an id that does not exist, so the
  // answer does not reveal that the device is there.
  EXPECT_EQ(other.call("DELETE", path).status, 404);
  EXPECT_EQ(other.call("DELETE", path).reason(), "not_found");
  HttpAnswer gone = owner.call("DELETE", path);
  EXPECT_EQ(gone.status, 204);
  EXPECT_TRUE(gone.body.empty());
  // A second delete finds nothing: the first one removed the device for good.
  EXPECT_EQ(owner.call("DELETE", path).status, 404);
  EXPECT_EQ(owner.call("DELETE", "devices/999999").status, 404);
  // An id that is not a number, or is negative, is a malformed request and gets 400; a well-formed
  // id that nobody has gets 404.
  EXPECT_EQ(owner.call("DELETE", "devices/abc").status, 400);
  EXPECT_EQ(owner.call("DELETE", "devices/-1").status, 400);

  // The freed address is handed out again.
  json next = other.connect("DE", newDeviceKey()).json()["device"];
  // The address goes to a different account than before, so all accounts draw from one pool.
  EXPECT_EQ(next["address"], device["address"]);
}

TEST_F(BackendApi, DeletingADeviceFreesItsPlaceAndKey) {
  ApiClient full = signedIn(kDeviceLimit);
  // Device 1001 comes with the demo data and holds kFullAccountKey. Removing it makes room for one
  // new key on the full account and lets another account register the old key.
  EXPECT_EQ(full.call("DELETE", "devices/1001").status, 204);
  EXPECT_EQ(full.connect("DE", newDeviceKey()).status, 200);
  EXPECT_EQ(signedIn(kDemo).connect("DE", kFullAccountKey).status, 200) << "the key is free again";
}

TEST_F(BackendApi, LogoutEndsOnlyThatSession) {
  ApiClient a = signedIn(kDemo), b = signedIn(kDemo);
  // Two sessions of one account are open here, so the checks can tell ending a session from
  // signing the user out everywhere.
  HttpAnswer out = a.call("POST", "logout", json::object());
  EXPECT_EQ(out.status, 204);
  EXPECT_TRUE(out.body.empty());
  for (const char* path : {"me", "servers"}) {
    HttpAnswer after = a.call("GET", path);
    EXPECT_EQ(after.status, 401) << path;
    EXPECT_EQ(after.reason(), "auth") << path;
  }
  // The token died with the first logout, so repeating it is refused like any other call.
  EXPECT_EQ(a.call("POST", "logout", json::object()).status, 401);
  EXPECT_EQ(b.call("GET", "me").status, 200);
}

TEST_F(BackendApi, EveryAuthenticatedCallWantsALiveToken) {
  // The calls are well formed and the delete names a device that exists, so the token is the only
  // ground for a refusal. Three tokens with five calls each make fifteen answers of 401.
  struct Call {
    const char* method;
    const char* path;
    std::optional<json> body;
  } calls[] = {
      {"GET", "me", std::nullopt},
      {"GET", "servers", std::nullopt},
      {"POST", "connect", json{{"country", "DE"}, {"device_name", "x"}, {"public_key", newDeviceKey()}}},
      {"DELETE", "devices/1001", std::nullopt},
      {"POST", "logout", json::object()},
  };
  for (const char* token : {"", "nonsense", "0000000000000000000000000000000000000000000000000000000000000000"}) {
    ApiClient api = client();
    api.setToken(token);
    for (auto& c : calls) {
      HttpAnswer a = api.call(c.method, c.path, c.body);
      EXPECT_EQ(a.status, 401) << c.path << " with token '" << token << "'";
      EXPECT_EQ(a.reason(), "auth") << c.path;
    }
  }
}

TEST_F(BackendApi, BadRequestsAreRefusedClearly) {
  ApiClient api = signedIn(kDemo);
  // A known path with the wrong method or a broken body gets 400, and an unknown path 404. The
  // explicit length on the code with a NUL byte keeps the text from ending at that byte. The 20000
  // nested brackets try the parser's depth, not the size limit. The 43-character key lacks its
  // final padding sign: 32 bytes take 44 characters in base64.
  struct Case {
    const char* method;
    const char* path;
    // nullopt sends no body at all, which is not the same as sending an empty one.
    std::optional<std::string> body;
    long status;
    const char* reason;
  } cases[] = {
      {"POST", "auth", "{", 400, "bad_request"},
      {"POST", "auth", "", 400, "bad_request"},
      {"POST", "auth", "[]", 400, "bad_request"},
      {"POST", "auth", "\"TAVR-DEMO-2026\"", 400, "bad_request"},
      {"POST", "auth", R"({"code": 5})", 400, "bad_request"},
      {"POST", "auth", R"({"code": null})", 400, "bad_request"},
      {"POST", "auth", R"({"kod": "TAVR-DEMO-2026"})", 400, "bad_request"},
      {"POST", "auth", "{\"code\": \"\xff\xfe\"}", 400, "bad_request"},
      {"POST", "auth", std::string("{\"code\":\"a\0b\"}", 15), 400, "bad_request"},
      {"POST", "auth", std::string(20000, '[') + std::string(20000, ']'), 400, "bad_request"},
      {"POST", "connect", R"({"country": "DE", "device_name": "x"})", 400, "bad_request"},
      {"POST", "connect", R"({"country": 1, "device_name": "x", "public_key": "k"})", 400, "bad_request"},
      {"POST", "connect", R"({"country": "DE", "device_name": "x", "public_key": "short"})", 400, "bad_request"},
      {"POST", "connect",
       R"({"country": "DE", "device_name": "x", "public_key": "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A"})", 400,
       "bad_request"},
      {"GET", "auth", std::nullopt, 400, "bad_request"},
      {"POST", "me", "{}", 400, "bad_request"},
      {"DELETE", "servers", std::nullopt, 400, "bad_request"},
      {"GET", "connect", std::nullopt, 400, "bad_request"},
      {"GET", "devices/1", std::nullopt, 400, "bad_request"},
      {"PUT", "logout", "{}", 400, "bad_request"},
      {"BREW", "me", std::nullopt, 400, "bad_request"},
      {"GET", "nothing", std::nullopt, 404, "not_found"},
      {"GET", "../me", std::nullopt, 404, "not_found"},
  };
  for (auto& c : cases) {
    // The request is put together by hand because call takes a JSON value, and several of these
    // bodies are not valid JSON.
    HttpRequest r;
    r.method = c.method;
    r.url = server.url() + "/api/v1/" + c.path;
    r.body = c.body;
    // With a live token none of the refusals can be a 401 in disguise.
    r.token = api.token();
    HttpAnswer a = send(r);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path << " " << c.body.value_or("");
    EXPECT_EQ(a.reason(), c.reason) << c.method << " " << c.path;
  }
  HttpRequest outside;
  // Paths outside /api/v1/ are not served and get a plain 404.
  outside.url = server.url() + "/index.html";
  EXPECT_EQ(send(outside).status, 404);
  // Still serving after all of that.
  EXPECT_EQ(api.call("GET", "me").status, 200);
}

TEST_F(BackendApi, HugeBodiesAreRefusedWithoutHarm) {
  HttpRequest r;
  r.method = "POST";
  r.url = server.url() + "/api/v1/auth";
  // 8 << 20 is 8,388,608 letters inside valid JSON, so the size alone is the ground for the
  // refusal. The status is 413, while the reason stays bad_request.
  r.body = R"({"code": ")" + std::string(8 << 20, 'A') + R"("})";
  HttpAnswer a = send(r);
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.reason(), "bad_request");
  // A new sign-in and call after the refusal show that the server is still running and answering.
  EXPECT_EQ(signedIn(kDemo).call("GET", "me").status, 200);
}

}  // namespace
}  // namespace tv::backend::test
