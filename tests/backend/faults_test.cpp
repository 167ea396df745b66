// Fault modes of the real server, from the command line and the
// administration endpoint.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/demo_codes.h"
#include "backend/http_client.h"
#include "backend/server_process.h"

namespace tv::backend::test {
namespace {

using nlohmann::json;
using Steady = std::chrono::steady_clock;

// Whole milliseconds, cut towards zero: 299.9 ms counts as 299 and fails a lower bound of 300. The
// steady clock keeps changes of the system time out of the result.
int64_t elapsedMs(Steady::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count();
}

// Ties a mode name, used both after --fault and as "mode" in the endpoint's JSON, to the check an
// answer under that mode must pass.
struct FaultCase {
  const char* mode;
  void (*check)(const HttpAnswer&);
};

void isHtml500(const HttpAnswer& a) {
  EXPECT_EQ(a.code, CURLE_OK);
  EXPECT_EQ(a.status, 500);
  // Only the start is compared, so a charset parameter after the type is accepted.
  EXPECT_TRUE(a.contentType.starts_with("text/html")) << a.contentType;
  EXPECT_NE(a.body.find("<html>"), std::string::npos);
}
void isBadJson(const HttpAnswer& a) {
  EXPECT_EQ(a.status, 200);
  // An empty body would also parse to a discarded value, so it is ruled out before the JSON check.
  EXPECT_FALSE(a.body.empty());
  EXPECT_TRUE(a.json().is_discarded()) << a.body;
}
void isHuge(const HttpAnswer& a) {
  EXPECT_EQ(a.status, 200);
  EXPECT_GT(a.body.size(), size_t(1) << 20);
  // One JSON object whose only string runs past the first MiB: whole it is
  // JSON, cut at 1 MiB it is not. (Checked by hand: parsing a MiB is slow in
  // debug builds.)
  const std::string head = R"({"padding":")";
  EXPECT_TRUE(a.body.starts_with(head));
  EXPECT_TRUE(a.body.ends_with(R"("})"));
  // The first character after the head that is not 'x' must be the closing quote. With three x's
  // the body has 12 + 3 + 2 = 17 characters and the quote is at 15, which is 17 - 2.
  EXPECT_EQ(a.body.find_first_not_of('x', head.size()), a.body.size() - 2);
}
void isClosed(const HttpAnswer& a) {
  // libcurl reports this code when the server closes the connection without sending a byte, so
  // there is no status line and status stays 0.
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
    ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO, "--fault", f.mode});
    ASSERT_TRUE(server.started()) << f.mode;
    ApiClient api(server.url());
    for (const char* path : {"me", "servers", "nothing"}) {
      SCOPED_TRACE(std::string(f.mode) + " " + path);
      // No sign-in came before, so these calls carry no token; the fault has to show instead of a
      // refusal for the missing session.
      f.check(api.call("GET", path));
    }
    SCOPED_TRACE(f.mode);
    f.check(api.signIn(kDemo));
    // The administration endpoint is never broken by a fault.
    EXPECT_EQ(api.admin("GET", "faults").json()["mode"], f.mode);
  }
}

TEST(BackendFaults, FromTheAdministrationEndpointForCountedCalls) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // Signs in while no fault is set: the token is needed for the plain 200 that must follow each
  // used-up fault.
  ASSERT_EQ(api.signIn(kDemo).status, 200);
  for (auto& f : kFaults) {
    SCOPED_TRACE(f.mode);
    HttpAnswer set = api.admin("POST", "faults", json{{"mode", f.mode}, {"count", 2}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.json()["count"], 2);
    f.check(api.call("GET", "me"));
    f.check(api.call("GET", "servers"));
    EXPECT_EQ(api.call("GET", "me").status, 200) << "two calls used the fault up";
    // Also the starting point of the next round: the mode has to be back at "none" before another
    // one is planned.
    EXPECT_EQ(api.admin("GET", "faults").json()["mode"], "none");
  }
  // Without a count it stays until cleared.
  api.admin("POST", "faults", json{{"mode", "error500"}});
  // Three calls, one more than the counted plans above allowed.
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
  EXPECT_GE(elapsedMs(start), 300);

  api.admin("POST", "faults", json{{"delay_ms", 0}});
  // One counted plan carries both the delay and the error. The single call below uses up both, so
  // delay_ms must read 0 again at the end.
  api.admin("POST", "faults", json{{"delay_ms", 250}, {"mode", "error500"}, {"count", 1}});
  start = Steady::now();
  EXPECT_EQ(api.call("GET", "me").status, 500);
  EXPECT_GE(elapsedMs(start), 250);
  EXPECT_EQ(api.admin("GET", "faults").json()["delay_ms"], 0);
}

// A test can wait for the request that takes a limited plan, instead of
// asking again and again.
TEST(BackendFaults, WaitForThePlannedRequests) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // Empty, negative, one above the accepted 60000, and a number with text after it.
  for (const char* bad : {"", "-1", "60001", "5x"})
    EXPECT_EQ(api.admin("GET", std::string("faults?wait_ms=") + bad).status, 400) << bad;
  // Without a limit there is nothing to wait for (a wait would outlast the
  // client's 30 s time-out).
  EXPECT_EQ(api.admin("GET", "faults?wait_ms=60000").json()["count"], nullptr);

  api.admin("POST", "faults", json{{"mode", "error500"}, {"count", 2}});
  EXPECT_EQ(api.call("GET", "me").status, 500);
  EXPECT_EQ(api.admin("GET", "faults?wait_ms=0").json()["count"], 1);
  HttpAnswer waited;
  // Either order works: if the call below gets in first, the plan is already used up and the wait
  // has nothing left to wait for. 25 s stays under the client's 30 s time-out.
  std::thread waiter([&] { waited = api.admin("GET", "faults?wait_ms=25000"); });
  EXPECT_EQ(api.call("GET", "me").status, 500);
  // The thread writes waited through a reference, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(waited.json(), (json{{"mode", "none"}, {"delay_ms", 0}, {"count", nullptr}})) << waited.body;
}

TEST(BackendFaults, BadSettingsAreRefused) {
  ServerProcess server({"--quiet", "--data", TAVRIN_BACKEND_DEMO});
  ASSERT_TRUE(server.started());
  ApiClient api(server.url());
  // Sent as raw text, since admin() takes a parsed JSON value and could not send the broken "{".
  for (std::string body : {R"({"mode":"explode"})", R"({"mode":5})", R"({"delay_ms":-1})", R"({"delay_ms":"5"})",
                           R"({"count":0})", "[]", "{"}) {
    HttpRequest r;
    r.method = "POST";
    r.url = server.url() + "/admin/faults";
    r.body = body;
    HttpAnswer a = send(r);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(a.reason(), "bad_request") << body;
  }
  // None of the refused bodies may have changed a setting, not even in part.
  EXPECT_EQ(api.admin("GET", "faults").json(), (json{{"mode", "none"}, {"delay_ms", 0}, {"count", nullptr}}));
}

}  // namespace
}  // namespace tv::backend::test
