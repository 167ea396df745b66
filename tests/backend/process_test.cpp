// The real server as a process: its log, start-up errors, stopping and
// concurrent clients.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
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

// Runs the real server binary and judges it from outside, by HTTP answers, exit status, standard
// output and standard error. Servers that must keep running are held by ServerProcess, whose URL
// is handed to an ApiClient once started() has been asserted; runs that should end by themselves
// go through runServer. Data and log files come from tempFile and must exist before the server
// that uses them starts. stop() gives the exit status, and a server still running at the end of
// its scope is stopped by the ServerProcess destructor, which also expects status 0.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses the steady clock, so a change of the system time during a test can't distort the result.
// Fractions of a millisecond are cut off.
int64_t elapsedMs(Steady::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count();
}

// -- logging -----------------------------------------------------------------

TEST(BackendLog, OneLinePerRequestWithoutTokensOrCodes) {
  std::string logFile = tempFile("server.log", "");
  // Declared outside the block because the log is searched for it after the client and the server
  // are gone.
  std::string token;
  {
    // The block must end before the log is read. stop() only reaps the process; the thread copying
    // standard error into the file is joined in the ServerProcess destructor, so reading earlier
    // could miss the last lines.
    ServerProcess server({"--data", TAVRIN_BACKEND_DEMO}, logFile);
    ASSERT_TRUE(server.started());
    ApiClient api(server.url());
    ASSERT_EQ(api.signIn("tavr-demo-2026").status, 200);
    // Refused on purpose: it produces the 401 line, and its code must stay out of the log just
    // like a valid one.
    api.signIn("SECR-ETWR-ONG1");
    token = api.token();
    api.call("GET", "me");
    api.connect("DE", newDeviceKey());
    api.call("POST", "logout", json::object());
    EXPECT_EQ(server.stop(SIGTERM), 0);
  }
  std::string log = slurp(logFile);
  EXPECT_NE(log.find("POST /api/v1/auth 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/auth 401"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /api/v1/me 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/connect 200"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/logout 204"), std::string::npos) << log;
  // The valid code is searched for as typed and in its normalised form, and "Bearer" would reveal
  // a logged authorization header. An empty token can't pass unnoticed, because find("") returns 0
  // and not npos.
  for (const std::string& secret : {token, std::string("tavr-demo-2026"), std::string("TAVRDEMO2026"),
                                   std::string("SECR"), std::string("Bearer")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// -- start-up and stopping --------------------------------------------------

TEST(BackendStartup, BadDataFilesStopWithAClearError) {
  // The valid country and key let the later cases get past the basic checks, so that each message
  // comes from the one fault the case adds.
  const std::string country = R"({"code":"DE","name":"Germaniya"})";
  const std::string key = "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A=";
  // `extra` lands inside the object after public_key, so it has to begin with a comma. The case
  // that passes a second public_key relies on the later duplicate being the value that is read.
  auto server = [&](const std::string& extra) {
    return R"({"id":"de-1","country":"DE","endpoint":"127.0.0.1:51820","public_key":")" + key + "\"" + extra + "}";
  };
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
  int n = 0;
  for (auto& c : cases) {
    // The files share one folder, so the counter keeps their names apart: bad-1.json, bad-2.json
    // and so on.
    std::string file = tempFile("bad-" + std::to_string(++n) + ".json", c.data);
    // runServer adds no --listen of its own, so a free port is asked for here. If a bad file were
    // accepted, the server would keep running, be killed after the default 10 seconds and give
    // status -1 instead of 1.
    RunResult r = runServer({"--quiet", "--listen", "127.0.0.1:0", "--data", file});
    EXPECT_EQ(r.status, 1) << c.data;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.data << "\n" << r.err;
    // ServerProcess takes the first output line as the sign that the server is ready, so a refused
    // data file must not let an address out first.
    EXPECT_TRUE(r.out.empty()) << "no address printed for " << c.data;
  }
  RunResult missing = runServer({"--data", "/nonexistent/data.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot open"), std::string::npos) << missing.err;
}

TEST(BackendStartup, BadCommandLinesStopWithUsage) {
  // The element type is spelled out because nested braces alone have no type a range-for could
  // deduce. The cases cover an unknown option, a missing value, an address without a port, a port
  // above 65535, an unknown fault name and numbers that are negative, zero or not numeric.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--frobnicate"}, {"--listen"}, {"--listen", "127.0.0.1"}, {"--listen", "127.0.0.1:70000"},
           {"--fault", "explode"}, {"--delay-ms", "-5"}, {"--threads", "0"}, {"--session-ttl", "x"}}) {
    RunResult r = runServer(args);
    // Status 2 means the command line was wrong; start-up failures with a well-formed command line
    // give 1.
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  // Help that was asked for goes to standard output with status 0, while the usage after a mistake
  // goes to standard error.
  RunResult help = runServer({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--fault"), std::string::npos);
}

TEST(BackendStartup, HashCodePrintsTheHashOfTheNormalisedCode) {
  // The mix of dash, space and lower case normalises to TAVRDEMO2026, the form that is hashed.
  // Comparing the whole output, line feed included, also rules out extra text.
  RunResult r = runServer({"--hash-code", "tavr-demo 2026"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0832c5ea2ec1d70cd750ef848cbfe18ce31d5669d10b41c5f8ddfc7ad3a21943\n");
}

TEST(BackendStartup, APortInUseIsAnError) {
  ServerProcess first({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(first.started());
  // The second server gets the port the first one was given by the system, and `first` is still
  // alive here, so the port is taken.
  RunResult r = runServer({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--listen",
                           "127.0.0.1:" + std::to_string(first.port())});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
}

TEST(BackendStop, SigtermAndSigintEndCleanly) {
  // A signal left to its default action would show as 128 plus its number, 143 for SIGTERM and 130
  // for SIGINT. Status 0 therefore means the server handled it and exited by itself.
  for (int sig : {SIGTERM, SIGINT}) {
    ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
    ASSERT_TRUE(server.started());
    ApiClient api(server.url());
    EXPECT_EQ(api.signIn(kDemo).status, 200);
    EXPECT_EQ(server.stop(sig), 0) << strsignal(sig);
  }
}

TEST(BackendStop, ASignalRightAfterTheAddressIsNotLost) {
  // The constructor returns as soon as the address line is read, and the signal follows with no
  // request between. A server that printed its address before handling signals might still survive
  // one round by luck, hence ten.
  for (int i = 0; i < 10; ++i) {
    ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
    ASSERT_TRUE(server.started());
    EXPECT_EQ(server.stop(SIGTERM), 0) << "round " << i;
  }
}

TEST(BackendStop, ADelayedAnswerDoesNotHoldUpTheEnd) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient admin(server.url());
  // The delay is ten minutes and applies to one request. That is far beyond the 15 seconds stop()
  // allows below, so a server that sat it out would fail the test.
  ASSERT_EQ(admin.admin("POST", "faults", json{{"delay_ms", 600'000}, {"count", 1}}).status, 200);
  // The answer is ignored, since the server ends while the request is pending. The 20-second
  // timeout bounds the thread, so the join at the end can't hang for the whole delay.
  std::thread waiting([&] {
    HttpRequest r;
    r.url = server.url() + "/api/v1/me";
    r.timeoutMs = 20'000;
    send(r);
  });
  // The request has taken the delay: it is waiting inside the server.
  HttpAnswer taken = admin.admin("GET", "faults?wait_ms=15000");
  // An EXPECT and not an ASSERT: returning early would destroy `waiting` while it is still
  // joinable, and that calls std::terminate.
  EXPECT_TRUE(taken.json()["count"].is_null()) << taken.body;
  auto start = Steady::now();
  EXPECT_EQ(server.stop(SIGTERM, 15'000), 0);
  // Tighter than the 15 seconds given to stop(): an end after 12 seconds would still yield status
  // 0 but fail here.
  EXPECT_LT(elapsedMs(start), 10'000);
  waiting.join();
}

// -- concurrency ---------------------------------------------------------------

TEST(BackendConcurrency, ManyClientsAtOnceGetDistinctDevices) {
  // max_devices is far above the 12 * 8 = 96 devices the clients ask for, so the account's limit
  // can't be what refuses one.
  std::string data = tempFile("many.json", R"({
    "countries": [{"code": "DE", "name": "Germaniya"}],
    "plans": [{"id": "p", "name": "P", "countries": ["DE"]}],
    "servers": [{"id": "de-1", "country": "DE", "endpoint": "127.0.0.1:51820",
                 "public_key": "GjfQ7PHSuD7rZKdpO73JhwQPsczXic+TY9hWizZA43A="}],
    "accounts": [{"code": "MANY-CLIE-NTS1", "name": "Many", "plan": "p", "ends_at": "in 1 day", "max_devices": 1000}]
  })");
  // Fewer server threads than the 12 clients, so requests have to compete for them.
  ServerProcess server({"--quiet", "--data", data, "--threads", "4"});
  ASSERT_TRUE(server.started());
  constexpr int kClients = 12, kEach = 8;
  // Sized before the threads start: each writes only to its own inner vector and the outer one
  // never reallocates, so no lock is needed.
  std::vector<std::vector<std::string>> addresses(kClients);
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    // `t` is copied because the loop changes it while the thread runs. The rest is captured by
    // reference, which holds because all threads are joined before those objects go away.
    threads.emplace_back([&, t] {
      ApiClient api(server.url());
      // A client that can't sign in just leaves; its 8 missing addresses make the total 88 instead
      // of 96.
      if (api.signIn("many-clie-nts1").status != 200) return;
      for (int i = 0; i < kEach; ++i) {
        HttpAnswer a = api.connect("DE", newDeviceKey());
        if (a.status == 200) addresses[t].push_back(a.json()["device"]["address"]);
        api.call("GET", "me");
      }
    });
  }
  for (auto& t : threads) t.join();
  // The total reveals refused connects, and the set, which drops duplicates, reveals an address
  // given to two devices.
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
  // A /29 has eight addresses, .0 to .7. Without the network address, the server's .1 and the
  // broadcast .7, five remain for devices. max_devices is 100, so the pool runs out before the
  // account's limit is reached.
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
  // A new key each time makes each connect a new device. The exact list also fixes the order:
  // lowest free address first.
  for (int i = 0; i < 5; ++i) got.push_back(api.connect("DE", newDeviceKey()).json()["device"]["address"]);
  EXPECT_EQ(got, (std::vector<std::string>{"10.9.0.2/32", "10.9.0.3/32", "10.9.0.4/32", "10.9.0.5/32",
                                           "10.9.0.6/32"}));
  // The sixth device must get an error of its own and not an address already in use.
  HttpAnswer full = api.connect("DE", newDeviceKey());
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.reason(), "no_address");
}

}  // namespace
}  // namespace tv::backend::test
