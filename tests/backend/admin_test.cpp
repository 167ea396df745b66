// The administration endpoint and the movable clock of the real server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include "backend/demo_codes.h"
#include "backend/http_client.h"
#include "backend/server_process.h"

namespace tv::backend::test {
namespace {

using nlohmann::json;

// A local IPv4 address that is not loopback, if the machine has one.
std::string outsideAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  // The loop ends at the first address that passes both checks, as found is then no longer empty.
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // getifaddrs may list an interface without an address, so the pointer is checked before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    found = buf;
  }
  freeifaddrs(list);
  return found;
}

TEST(BackendAdmin, AnswersOnlyOnLoopback) {
  std::string outside = outsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
  // Listening on every address with a port chosen by the system lets the same server be reached
  // both ways; far and near differ in the address alone.
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--listen", "0.0.0.0:0"});
  ASSERT_TRUE(server.started());
  std::string far = "http://" + outside + ":" + std::to_string(server.port());
  std::string near = "http://127.0.0.1:" + std::to_string(server.port());
  for (const char* what : {"faults", "clock", "devices"}) {
    HttpRequest r;
    r.url = far + "/admin/" + what;
    EXPECT_EQ(send(r).status, 404) << what;
    r.method = "POST";
    // One body serves all three paths: mode is meant for faults and advance_ms for clock.
    r.body = R"({"mode":"close","advance_ms":100000000})";
    EXPECT_EQ(send(r).status, 404) << what;
    // A fresh request drops the POST method and its body before the loopback check.
    r = HttpRequest{};
    r.url = near + "/admin/" + what;
    EXPECT_EQ(send(r).status, 200) << what;
  }
  // The mode is still none, so the refused POST to faults changed nothing.
  EXPECT_EQ(ApiClient(near).admin("GET", "faults").json()["mode"], "none");
  EXPECT_EQ(ApiClient(far).signIn(kDemo).status, 200) << "the API itself answers everyone";
}

TEST(BackendAdmin, DevicesListWhatAServerNeedsAndNoSecrets) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  std::string key = newDeviceKey();
  json device = api.connect("NL", key, "Ofis").json()["device"];
  HttpAnswer a = api.admin("GET", "devices");
  ASSERT_EQ(a.status, 200);
  json doc = a.json();
  EXPECT_EQ(doc["gateway"], "10.8.0.1");
  bool found = false;
  for (auto& d : doc["devices"]) {
    // The list can hold devices of other accounts; the new key picks out the one made here.
    if (d["public_key"] != key) continue;
    found = true;
    EXPECT_EQ(d["id"], device["id"]);
    EXPECT_EQ(d["address"], device["address"]);
    EXPECT_EQ(d["server"], "nl-1");
    EXPECT_EQ(d["name"], "Ofis");
  }
  EXPECT_TRUE(found);
  // The raw text is searched, not the parsed fields, so the token would be found under whatever
  // name it appeared.
  EXPECT_EQ(a.body.find(api.token()), std::string::npos);
  EXPECT_EQ(a.body.find("private"), std::string::npos);
}

TEST(BackendClock, SessionsExpireAfterTheirLifetime) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--session-ttl", "60"});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  // Steps add up: 59 seconds stay inside the lifetime of 60, and the next 2 make 61, which is past
  // it.
  api.admin("POST", "clock", json{{"advance_ms", 59'000}});
  EXPECT_EQ(api.call("GET", "me").status, 200);
  api.admin("POST", "clock", json{{"advance_ms", 2'000}});
  HttpAnswer late = api.call("GET", "me");
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(late.reason(), "auth");
  EXPECT_EQ(api.signIn(kDemo).status, 200) << "a new sign-in gets a new session";
}

TEST(BackendClock, SubscriptionsRunOut) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  // 31 days are 2,678,400,000 ms, more than a 32-bit int holds, hence the LL. The session outlives
  // this jump, so the refusals below come from the subscription and not from the sign-in.
  HttpAnswer moved = api.admin("POST", "clock", json{{"advance_ms", 31LL * 86'400'000}});
  EXPECT_EQ(moved.json()["offset_ms"], 31LL * 86'400'000);
  EXPECT_EQ(api.call("GET", "me").json()["access"]["reason"], "expired");
  EXPECT_EQ(api.connect("DE", newDeviceKey()).reason(), "expired");
}

TEST(BackendClock, MovesOnlyWithinACentury) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // Both ends of the signed 64-bit range, a number beyond it, a fraction, a string, a missing
  // field and a document that is no object.
  for (std::string body : {R"({"advance_ms": 9223372036854775807})", R"({"advance_ms": -9223372036854775808})",
                           R"({"advance_ms": 18446744073709551615})", R"({"advance_ms": 1.5})",
                           R"({"advance_ms": "1"})", R"({})", "[1]"}) {
    HttpRequest r;
    r.method = "POST";
    r.url = server.url() + "/admin/clock";
    r.body = body;
    EXPECT_EQ(send(r).status, 400) << body;
  }
  // An offset of zero shows that none of the refused bodies moved the clock.
  EXPECT_EQ(api.admin("GET", "clock").json()["offset_ms"], 0);
  // Going back is allowed as well, here by one day.
  EXPECT_EQ(api.admin("POST", "clock", json{{"advance_ms", -86'400'000}}).json()["offset_ms"], -86'400'000);
  EXPECT_EQ(api.signIn(kDemo).status, 200);
}

TEST(BackendClock, TooManyFailedSignInsAreThrottledForAMinute) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--max-failures", "3"});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api.signIn("WRON-GCOD-E000").status, 401);
  // Once three failures have used up the limit, the right code is refused like the wrong one, so
  // the answer does not tell them apart.
  for (const char* code : {"WRON-GCOD-E000", kDemo}) {
    HttpAnswer a = api.signIn(code);
    EXPECT_EQ(a.status, 429) << code;
    EXPECT_EQ(a.reason(), "throttled");
  }
  // 61 seconds carry the clock just past the minute of throttling.
  api.admin("POST", "clock", json{{"advance_ms", 61'000}});
  EXPECT_EQ(api.signIn(kDemo).status, 200);
}

}  // namespace
}  // namespace tv::backend::test
