// Fault modes, the administration endpoint, the clock, logging, start-up
// errors, signals and concurrent clients of the real server process.
#include <gtest/gtest.h>

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "backend/demo_codes.h"
#include "backend/http_client.h"
#include "backend/server_process.h"

namespace tv::backend::test {
namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

// Reads in binary so that nothing is translated. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The cast drops fractions of a millisecond, so a lower bound passes only once the full time has
// gone by.
int64_t elapsedMs(Steady::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count();
}

// -- fault modes -------------------------------------------------------------

struct FaultCase {
  // Goes unchanged into the command line and into the JSON body, and is compared with the mode the
  // server reports.
  const char* mode;
  // Checks use EXPECT, not ASSERT, so one failure does not hide the others; the callers add a
  // SCOPED_TRACE to show which mode failed.
  void (*check)(const HttpAnswer&);
};

void isHtml500(const HttpAnswer& a) {
  EXPECT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(a.contentType.starts_with("text/html")) << a.contentType;
  // Together with the type check this makes sure the error is a real HTML page, which a client
  // expecting JSON cannot parse.
  EXPECT_NE(a.body.find("<html>"), std::string::npos);
}
void isBadJson(const HttpAnswer& a) {
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.body.empty());
  // json() parses without exceptions and marks bad input as discarded. The check above it excludes
  // an empty body, which would be discarded too.
  EXPECT_TRUE(a.json().is_discarded()) << a.body;
}
void isHuge(const HttpAnswer& a) {
  EXPECT_EQ(a.status, 200);
  // Strictly more than 1,048,576 bytes, so a reader that stops at 1 MiB loses the end of the
  // object.
  EXPECT_GT(a.body.size(), size_t(1) << 20);
  // One JSON object whose only string runs past the first MiB: whole it is
  // JSON, cut at 1 MiB it is not. (Checked by hand: parsing a MiB is slow in
  // debug builds.)
  const std::string head = R"({"padding":")";
  EXPECT_TRUE(a.body.starts_with(head));
  EXPECT_TRUE(a.body.ends_with(R"("})"));
  // Searching from the end of the head, the first character other than 'x' must be the quote of
  // the two-character tail, hence size - 2. A stray byte in the padding would give a smaller
  // index.
  EXPECT_EQ(a.body.find_first_not_of('x', head.size()), a.body.size() - 2);
}
void isClosed(const HttpAnswer& a) {
  // The connection worked but ended without any answer, which differs from a refused connection or
  // a time-out.
  EXPECT_EQ(a.code, CURLE_GOT_NOTHING) << curl_easy_strerror(a.code);
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(a.body.empty());
}

const FaultCase kFaults[] = {
    {"error500", isHtml500},
    {"bad_json", isBadJson},
    {"huge", isHuge},
    {"close", isClosed},
};

TEST(BackendFaults, FromTheCommandLineForEveryApiCall) {
  for (auto& f : kFaults) {
    // The mode is fixed on the command line, so each one gets its own server process, ended when
    // the loop body is left.
    ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--fault", f.mode});
    ASSERT_TRUE(server.started()) << f.mode;
    ApiClient api(server.url());
    for (const char* path : {"me", "servers", "nothing"}) {
      SCOPED_TRACE(std::string(f.mode) + " " + path);
      f.check(api.call("GET", path));
    }
    SCOPED_TRACE(f.mode);
    // Sign-in is an API call too and has to fail in the same way. For bad_json and huge the status
    // is 200, but no token is found, so none is stored.
    f.check(api.signIn(kDemo));
    // The administration endpoint is never broken by a fault.
    EXPECT_EQ(api.admin("GET", "faults").json()["mode"], f.mode);
  }
}

TEST(BackendFaults, FromTheAdministrationEndpointForCountedCalls) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // Has to happen before the first fault is planned, or the sign-in itself would be hit and would
  // use up a call.
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  for (auto& f : kFaults) {
    SCOPED_TRACE(f.mode);
    HttpAnswer set = api.admin("POST", "faults", json{{"mode", f.mode}, {"count", 2}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.json()["count"], 2);
    // These two calls take the whole count; the third one below must be answered normally.
    f.check(api.call("GET", "me"));
    f.check(api.call("GET", "servers"));
    EXPECT_EQ(api.call("GET", "me").status, 200) << "two calls used the fault up";
    EXPECT_EQ(api.admin("GET", "faults").json()["mode"], "none");
  }
  // Without a count it stays until cleared.
  api.admin("POST", "faults", json{{"mode", "error500"}});
  // Goes past the count of 2 used above, to show that a plan without a count does not run out by
  // itself.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api.call("GET", "me").status, 500);
  api.admin("POST", "faults", json{{"mode", "none"}});
  EXPECT_EQ(api.call("GET", "me").status, 200);
}

TEST(BackendFaults, DelayHoldsEveryAnswer) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--delay-ms", "300"});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  auto start = Steady::now();
  EXPECT_EQ(api.signIn(kDemo).status, 200);
  // Only a lower bound: a busy machine may add time, but an answer must not come before the delay
  // has passed.
  EXPECT_GE(elapsedMs(start), 300);

  // Clears the delay given on the command line, so that the 250 ms measured below can come only
  // from the new plan.
  api.admin("POST", "faults", json{{"delay_ms", 0}});
  api.admin("POST", "faults", json{{"delay_ms", 250}, {"mode", "error500"}, {"count", 1}});
  start = Steady::now();
  EXPECT_EQ(api.call("GET", "me").status, 500);
  EXPECT_GE(elapsedMs(start), 250);
  // The delay belongs to the counted plan and ends with it, just as the mode does.
  EXPECT_EQ(api.admin("GET", "faults").json()["delay_ms"], 0);
}

TEST(BackendFaults, BadSettingsAreRefused) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // Unknown mode, wrong types, a negative delay, a zero count, an array instead of an object, and
  // JSON that is cut off.
  for (std::string body : {R"({"mode":"explode"})", R"({"mode":5})", R"({"delay_ms":-1})", R"({"delay_ms":"5"})",
                           R"({"count":0})", "[]", "{"}) {
    HttpRequest r;
    r.method = "POST";
    r.url = server.url() + "/admin/faults";
    r.body = body;
    // Uses send() directly because the last body is not JSON and could not pass through admin().
    HttpAnswer a = send(r);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.reason(), "bad_request") << body;
  }
  // Compares the whole object, so a setting taken over from a refused body shows up whichever
  // field it is in.
  EXPECT_EQ(api.admin("GET", "faults").json(), (json{{"mode", "none"}, {"delay_ms", 0}, {"count", nullptr}}));
}

// -- administration endpoint ------------------------------------------------

// A local IPv4 address that is not loopback, if the machine has one.
std::string outsideAddress() {
  ifaddrs* list = nullptr;
  // A failure looks like having no such address: the caller gets an empty string and skips its
  // test.
  if (getifaddrs(&list) != 0) return {};
  std::string found;
  for (ifaddrs* i = list; i && found.empty(); i = i->ifa_next) {
    // ifa_addr can be null for an interface without an address, so that is tested before the
    // family is read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
    found = buf;
  }
  // found holds its own copy of the text, so the list can be freed before the return.
  freeifaddrs(list);
  return found;
}

TEST(BackendAdmin, AnswersOnlyOnLoopback) {
  std::string outside = outsideAddress();
  if (outside.empty()) GTEST_SKIP() << "no non-loopback IPv4 address on this machine";
  // Listens on all interfaces, so one server is reachable both ways. Port 0 lets the system pick a
  // free port, which port() then gives.
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--listen", "0.0.0.0:0"});
  ASSERT_TRUE(server.started());
  std::string far = "http://" + outside + ":" + std::to_string(server.port());
  std::string near = "http://127.0.0.1:" + std::to_string(server.port());
  for (const char* what : {"faults", "clock", "devices"}) {
    HttpRequest r;
    r.url = far + "/admin/" + what;
    EXPECT_EQ(send(r).status, 404) << what;
    r.method = "POST";
    // Holds a field for both the faults and the clock endpoint, so a 404 has to come from the
    // address used and not from an empty body.
    r.body = R"({"mode":"close","advance_ms":100000000})";
    EXPECT_EQ(send(r).status, 404) << what;
    // Back to a plain GET without a body before the same path is asked over loopback.
    r = HttpRequest{};
    r.url = near + "/admin/" + what;
    EXPECT_EQ(send(r).status, 200) << what;
  }
  // The POST from outside asked for "close"; that the mode is still "none" shows it was not
  // carried out behind the 404.
  EXPECT_EQ(ApiClient(near).admin("GET", "faults").json()["mode"], "none");
  EXPECT_EQ(ApiClient(far).signIn(kDemo).status, 200) << "the API itself answers everyone";
}

TEST(BackendAdmin, DevicesListWhatAServerNeedsAndNoSecrets) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  // A fresh key makes the new device recognisable among any others in the list.
  std::string key = newDeviceKey();
  json device = api.connect("NL", key, "Ofis").json()["device"];
  HttpAnswer a = api.admin("GET", "devices");
  ASSERT_EQ(a.status, 200);
  json doc = a.json();
  EXPECT_EQ(doc["gateway"], "10.8.0.1");
  bool found = false;
  for (auto& d : doc["devices"]) {
    if (d["public_key"] != key) continue;
    found = true;
    EXPECT_EQ(d["id"], device["id"]);
    EXPECT_EQ(d["address"], device["address"]);
    EXPECT_EQ(d["server"], "nl-1");
    EXPECT_EQ(d["name"], "Ofis");
  }
  // Without this the test would pass when the device is missing, since the loop would then check
  // nothing.
  EXPECT_TRUE(found);
  // Searches the raw text rather than known fields, so the token is found under any name. The next
  // check catches field names such as private_key in the same way.
  EXPECT_EQ(a.body.find(api.token()), std::string::npos);
  EXPECT_EQ(a.body.find("private"), std::string::npos);
}

// -- time --------------------------------------------------------------------

TEST(BackendClock, SessionsExpireAfterTheirLifetime) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--session-ttl", "60"});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  // 59 s of a 60 s lifetime, which leaves about a second for the real time the calls take. The 2 s
  // below bring it to 61 s, past the end, without any waiting.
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
  // 31 days are 2,678,400,000 ms, more than a 32-bit int can hold, so the product needs the LL.
  HttpAnswer moved = api.admin("POST", "clock", json{{"advance_ms", 31LL * 86'400'000}});
  EXPECT_EQ(moved.json()["offset_ms"], 31LL * 86'400'000);
  // The session outlives the subscription here: me still answers and gives the reason inside
  // "access", while connect gives it as the reason of its own answer.
  EXPECT_EQ(api.call("GET", "me").json()["access"]["reason"], "expired");
  EXPECT_EQ(api.connect("DE", newDeviceKey()).reason(), "expired");
}

TEST(BackendClock, MovesOnlyWithinACentury) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // The largest and smallest 64-bit values, one that fits only unsigned, a fraction, a string, a
  // missing field and an array. As raw text the numbers reach the server exactly as written.
  for (std::string body : {R"({"advance_ms": 9223372036854775807})", R"({"advance_ms": -9223372036854775808})",
                           R"({"advance_ms": 18446744073709551615})", R"({"advance_ms": 1.5})",
                           R"({"advance_ms": "1"})", R"({})", "[1]"}) {
    HttpRequest r;
    r.method = "POST";
    r.url = server.url() + "/admin/clock";
    r.body = body;
    EXPECT_EQ(send(r).status, 400) << body;
  }
  // The refused steps must not have added up to anything; the accepted step below then shows that
  // going back a day is allowed.
  EXPECT_EQ(api.admin("GET", "clock").json()["offset_ms"], 0);
  EXPECT_EQ(api.admin("POST", "clock", json{{"advance_ms", -86'400'000}}).json()["offset_ms"], -86'400'000);
  EXPECT_EQ(api.signIn(kDemo).status, 200);
}

TEST(BackendClock, TooManyFailedSignInsAreThrottledForAMinute) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--max-failures", "3"});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // The first three failures are still answered as wrong codes; the limit takes effect on the
  // attempt after them.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api.signIn("WRON-GCOD-E000").status, 401);
  // Once throttled, the correct code is turned away as well, so the answer does not tell whether a
  // code is right.
  for (const char* code : {"WRON-GCOD-E000", kDemo}) {
    HttpAnswer a = api.signIn(code);
    EXPECT_EQ(a.status, 429) << code;
    EXPECT_EQ(a.reason(), "throttled");
  }
  // One second more than the minute, so the test does not sit on the boundary.
  api.admin("POST", "clock", json{{"advance_ms", 61'000}});
  EXPECT_EQ(api.signIn(kDemo).status, 200);
}

// -- logging -----------------------------------------------------------------

TEST(BackendLog, OneLinePerRequestWithoutTokensOrCodes) {
  std::string logFile = tempFile("server.log", "");
  std::string token;
  {
    // No --quiet here, unlike in the other tests, since the request lines are what is being
    // tested.
    ServerProcess server({"--data", TAVRIN_BACKEND_DEMO}, logFile);
    ASSERT_TRUE(server.started());
    ApiClient api(server.url());
    // Typed in small letters, so the log can be searched below both for the code as sent and for
    // its normalised form.
    ASSERT_EQ(api.signIn("tavr-demo-2026").status, 200);
    // Gives the 401 line. The failed attempt does not replace the token of the sign-in before it.
    api.signIn("SECR-ETWR-ONG1");
    token = api.token();
    api.call("GET", "me");
    api.connect("DE", newDeviceKey());
    api.call("POST", "logout", json::object());
    // The server has ended before its log is read, so no line can still be on its way.
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  std::string log = slurp(logFile);
  EXPECT_NE(log.find("POST /api/v1/auth 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/auth 401"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/v1/me 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/connect 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/logout 204"), std::string::npos) << log;
  // "SECR" is only the first group of the wrong code, so a shortened code in the log is caught as
  // well.
  for (const std::string& secret : {token, std::string("tavr-demo-2026"), std::string("TAVRDEMO2026"),
                                   std::string("SECR"), std::string("Bearer")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// -- start-up and stopping --------------------------------------------------

TEST(BackendStartup, BadDataFilesStopWithAClearError) {
  const std::string country = R"({"code":"DE","name":"Germaniya"})";
  const std::string key = "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A=";
  // Builds a server entry that is valid by itself; extra goes in before the closing brace and so
  // has to start with a comma.
  auto server = [&](const std::string& extra) {
    return R"({"id":"de-1","country":"DE","endpoint":"127.0.0.1:51820","public_key":")" + key + "\"" + extra + "}";
  };
  // Each case pairs a data file with a piece of the error it must cause. A piece is enough, so the
  // wording around it may change.
  struct Case {
    std::string data;
    const char* message;
  } cases[] = {
      {"{", "not valid JSON"},
      {"[]", "JSON object"},
      {R"({"countries":[{"code":"DEU","name":"x"}]})", "two-letter"},
      {R"({"countries":[)" + country + "," + country + "]}", "listed twice"},
      {R"({"countries":[)" + country + R"(],"plans":[{"id":"p","countries":["FR"]}]})", "unknown country"},
      {R"({"countries":[)" + country + R"(],"servers":[)" + server(R"(,"public_key":"abc")") + "]}", "public_key"},
      {R"({"countries":[)" + country + R"(],"servers":[)" +
           server(R"(,"private_key":"gN1QFYZfXttCTLEysb31bd0TMXJlixuG+RRgU8xHLkw=")") + "]}",
       "does not belong"},
      {R"({"countries":[)" + country + R"(],"servers":[)" + server(R"(,"mtu":99999)") + "]}", "mtu"},
      {R"({"countries":[)" + country + R"(],"servers":[)" + server(R"(,"obfuscation":{"Jc":1})") + "]}",
       "obfuscation"},
      {R"({"accounts":[{"name":"x"}]})", "code_sha256"},
      {R"({"accounts":[{"code":"A"},{"code":"a"}]})", "same code"},
      {R"({"accounts":[{"code":"A","plan":"gold","ends_at":"in 3 days"}]})", "unknown plan"},
      {R"({"plans":[{"id":"p"}],"accounts":[{"code":"A","plan":"p","ends_at":"soon"}]})", "ends_at"},
      {R"({"plans":[{"id":"p"}],"accounts":[{"code":"A","plan":"p"}]})", "ends_at"},
      {R"({"address_pool":"10.8.0.0/31"})", "prefix"},
      {R"({"address_pool":"banana"})", "address pool"},
  };
  // Numbers the files bad-1.json, bad-2.json and so on, so each case has its own name.
  int n = 0;
  for (auto& c : cases) {
    std::string file = tempFile("bad-" + std::to_string(++n) + ".json", c.data);
    RunResult r = runServer({"--quiet", "--listen", "127.0.0.1:0", "--data", file});
    // Status 1 stands for a start that failed; wrong command lines give 2 in the next test.
    EXPECT_EQ(r.status, 1) << c.data;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.data << "\n" << r.err;
    // The address is expected on standard output, so text there would look like a server that is
    // running.
    EXPECT_TRUE(r.out.empty()) << "no address printed for " << c.data;
  }
  RunResult missing = runServer({"--data", "/nonexistent/data.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

TEST(BackendStartup, BadCommandLinesStopWithUsage) {
  // An unknown option, a missing value, an address without a port, a port above 65535, an unknown
  // mode, and numbers that are negative, zero or not numbers.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--frobnicate"}, {"--listen"}, {"--listen", "127.0.0.1"}, {"--listen", "127.0.0.1:70000"},
           {"--fault", "explode"}, {"--delay-ms", "-5"}, {"--threads", "0"}, {"--session-ttl", "x"}}) {
    RunResult r = runServer(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  RunResult help = runServer({"--help"});
  // Help that was asked for is a success and goes to standard output, while the usage text after a
  // mistake goes to the error output.
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--fault"), std::string::npos);
}

TEST(BackendStartup, HashCodePrintsTheHashOfTheNormalisedCode) {
  // Small letters, a dash and a space: the hash must not depend on how the code was typed.
  RunResult r = runServer({"--hash-code", "tavr-demo 2026"});
  EXPECT_EQ(r.status, 0);
  // The whole output is compared, so only the hash and one line end may be printed.
  EXPECT_EQ(r.out, "0832c5ea2ec1d70cd750ef848cbfe18ce31d5669d10b41c5f8ddfc7ad3a21943\n");
}

TEST(BackendStartup, APortInUseIsAnError) {
  // Stays in scope to the end and so holds the port while the second server tries to take it.
  ServerProcess first({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(first.started());
  RunResult r = runServer({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--listen",
                           "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
}

TEST(BackendStop, SigtermAndSigintEndCleanly) {
  for (int sig : {SIGTERM, SIGINT}) {
    ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
    ASSERT_TRUE(server.started());
    ApiClient api(server.url());
    EXPECT_EQ(api.signIn(kDemo).status, 200);
    // By default both signals kill a process, which is not an exit with status 0; the server has
    // to handle them itself.
    EXPECT_EQ(server.stop(sig), 0) << strsignal(sig);
  }
}

TEST(BackendStop, ASignalRightAfterTheAddressIsNotLost) {
  // Repeated because this is a race: one round could pass by luck. The signal goes out as soon as
  // the server reports its address, so its handling must be in place by then.
  for (int i = 0; i < 10; ++i) {
    ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.stop(SIGTERM), 0) << "round " << i;
  }
}

TEST(BackendStop, ADelayedAnswerDoesNotHoldUpTheEnd) {
  // Ten minutes, far longer than any limit in this test, so a server that waits for the answer
  // cannot pass by chance.
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--delay-ms", "600000"});
  ASSERT_TRUE(server.started());
  std::thread waiting([&] {
    HttpRequest r;
    r.url = server.url() + "/api/v1/me";
    // Bounds the thread even if the connection stays open, so the join at the end comes back.
    r.timeoutMs = 20'000;
    send(r);
  });
  // The request is in the server once the admin endpoint (never delayed)
  // has answered after it; a short pause makes that very likely, and the
  // test holds either way.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = Steady::now();
  EXPECT_EQ(server.stop(SIGTERM, 15'000), 0);
  EXPECT_LT(elapsedMs(start), 10'000);
  // A std::thread destroyed without a join ends the whole program, and this one also uses server
  // by reference.
  waiting.join();
}

// -- concurrency ---------------------------------------------------------------

TEST(BackendConcurrency, ManyClientsAtOnceGetDistinctDevices) {
  // Allows 1000 devices on one account, so the 96 made here cannot run into the device limit.
  std::string data = tempFile("many.json", R"({
    "countries": [{"code": "DE", "name": "Germaniya"}],
    "plans": [{"id": "p", "name": "P", "countries": ["DE"]}],
    "servers": [{"id": "de-1", "country": "DE", "endpoint": "127.0.0.1:51820",
                 "public_key": "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A="}],
    "accounts": [{"code": "MANY-CLIE-NTS1", "name": "Many", "plan": "p", "ends_at": "in 1 day", "max_devices": 1000}]
  })");
  // Fewer threads than the 12 clients, so requests have to share them.
  ServerProcess server({"--quiet", "--data", data, "--threads", "4"});
  ASSERT_TRUE(server.started());
  constexpr int kClients = 12, kEach = 8;
  // One list for each thread, all created beforehand, so the threads can append without a lock.
  std::vector<std::vector<std::string>> addresses(kClients);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    // t is captured by value because the loop goes on changing it; everything else is shared by
    // reference.
    threads.emplace_back([&, t] {
      ApiClient api(server.url());
      // A client that cannot sign in leaves its list empty, which shows later as a total below 96.
      if (api.signIn("many-clie-nts1").status != 200) return;
      for (int i = 0; i < kEach; ++i) {
        HttpAnswer a = api.connect("DE", newDeviceKey());
        if (a.status == 200) addresses[t].push_back(a.json()["device"]["address"]);
        api.call("GET", "me");
      }
    });
  }
  for (auto& t : threads) t.join();
  // A set drops duplicates, so its size equals the total only if no address was given out twice.
  std::set<std::string> all;
  size_t total = 0;
  for (auto& list : addresses) {
    total += list.size();
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(total, size_t(kClients * kEach));
  EXPECT_EQ(all.size(), total) << "every device has its own address";
  EXPECT_EQ(server.stop(SIGTERM), 0);
}

TEST(BackendPool, ASmallPoolRunsOutClearly) {
  std::string data = tempFile("small.json", R"({
    "address_pool": "10.9.0.0/29",
    "countries": [{"code": "DE", "name": "Germaniya"}],
    "plans": [{"id": "p", "name": "P", "countries": ["DE"]}],
    "servers": [{"id": "de-1", "country": "DE", "endpoint": "127.0.0.1:51820",
                 "public_key": "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A="}],
    "accounts": [{"code": "SMAL-LPOO-L001", "plan": "p", "ends_at": "in 1 day", "max_devices": 100}]
  })");
  ServerProcess server({"--quiet", "--data", data});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  ASSERT_EQ(api.signIn("SMAL-LPOO-L001").status, 200);
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) got.push_back(api.connect("DE", newDeviceKey()).json()["device"]["address"]);
  // Order counts in this comparison: addresses are expected from the lowest upwards, without gaps.
  EXPECT_EQ(got, (std::vector<std::string>{"10.9.0.2/32", "10.9.0.3/32", "10.9.0.4/32", "10.9.0.5/32",
                                           "10.9.0.6/32"}));
  // The sixth device finds no address left. That has to be a 503 with its own reason, not a
  // refusal that blames the account.
  HttpAnswer full = api.connect("DE", newDeviceKey());
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.reason(), "no_address");
}

}  // namespace
}  // namespace tv::backend::test
