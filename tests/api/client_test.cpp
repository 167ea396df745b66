#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "api/client.h"
#include "http_server.h"

namespace tv::api {
namespace {

using tv::testing::HTTPServer;
using tv::testing::Reply;
using tv::testing::Request;

Reply json(int status, std::string body) { return Reply{status, std::move(body)}; }

// `suffix` is appended to the base URL to vary its ending. The token is captured by value, so the
// function stays valid as long as the client holds it.
std::shared_ptr<Client> client(const HTTPServer& s, std::string token = "tok", std::string suffix = "") {
  return Client::New(s.url() + suffix, [token] { return token; }, std::chrono::milliseconds(5000));
}

// When the error is of another kind, this records a test failure and returns an empty record, so
// the caller's checks go on without a null dereference. The record is static because a reference
// to it is returned.
const Error& apiError(const tv::Error& e) {
  const Error* a = AsError(e);
  EXPECT_NE(a, nullptr) << e.text();
  static const Error none;
  return a ? *a : none;
}

TEST(Client, TrailingSlashesAreTrimmed) {
  HTTPServer s([](const Request&) { return json(200, R"({"countries":[]})"); });
  // The three base URLs differ only in their ending, and all must lead to the same target, without
  // a doubled slash.
  for (std::string suffix : {"", "/", "//"}) ASSERT_TRUE(client(s, "t", suffix)->Servers());
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (auto& r : reqs) EXPECT_EQ(r.target, "/api/v1/servers");
}

TEST(Client, EachCallSendsItsMethodPathHeadersAndBody) {
  HTTPServer s([](const Request& r) {
    // Auth and Connect need fields in their answers, so they get JSON; the other three calls must
    // succeed on a bare 204.
    if (r.target == "/api/v1/auth") return json(200, R"({"token":"T","user":{"name":"Ali"}})");
    if (r.target == "/api/v1/connect")
      return json(200, R"({"device":{"id":7,"address":"10.8.0.2/32"},"server":{"public_key":"k","endpoint":"e:1"}})");
    return Reply{204, ""};
  });
  auto c = client(s, "secret");
  ASSERT_TRUE(c->Auth("AB<&>\"CD"));
  ASSERT_TRUE(c->Connect("de", "PUB", "Windows \xC2\xB7 host"));
  ASSERT_TRUE(c->DeleteDevice(42));
  ASSERT_TRUE(c->Logout());
  ASSERT_TRUE(c->Me());
  auto reqs = s.requests();
  ASSERT_EQ(reqs.size(), 5u);
  struct Want {
    const char* method;
    const char* target;
    const char* body;
    // False for sign-in alone: the client has the token "secret" at that moment too, but must not
    // send it with a code.
    bool auth;
  } want[] = {
      {"POST", "/api/v1/auth", R"({"code":"AB\u003c\u0026\u003e\"CD"})", false},
      {"POST", "/api/v1/connect", "{\"country\":\"de\",\"device_name\":\"Windows \xC2\xB7 host\",\"public_key\":\"PUB\"}",
       true},
      {"DELETE", "/api/v1/devices/42", "", true},
      {"POST", "/api/v1/logout", "{}", true},
      {"GET", "/api/v1/me", "", true},
  };
  for (size_t i = 0; i < 5; ++i) {
    const auto& r = reqs[i];
    SCOPED_TRACE(r.target);
    EXPECT_EQ(r.method, want[i].method);
    EXPECT_EQ(r.target, want[i].target);
    EXPECT_EQ(r.body, want[i].body);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.headerCount("Accept"), 1u);
    EXPECT_EQ(r.header("User-Agent"), "Tavrin-PC/1.0");
    // An empty expected body means that no Content-Type may be sent at all. Logout's "{}" counts
    // as a body and needs one.
    bool hasBody = *want[i].body != 0;
    EXPECT_EQ(r.header("Content-Type").has_value(), hasBody);
    if (hasBody) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
    if (want[i].auth) {
      EXPECT_EQ(r.header("Authorization"), "Bearer secret");
    } else {
      EXPECT_FALSE(r.header("Authorization"));
    }
  }
}

// Covers both ways to have no token: a function that returns an empty string, and no function at
// all.
TEST(Client, NoAuthorizationWithoutAToken) {
  HTTPServer s([](const Request&) { return json(200, "{}"); });
  ASSERT_TRUE(client(s, "")->Me());
  ASSERT_TRUE(Client::New(s.url(), nullptr)->Me());
  for (auto& r : s.requests()) EXPECT_FALSE(r.header("Authorization"));
}

TEST(Client, FailureTable) {
  struct Case {
    const char* name;
    Reply reply;
    int64_t status;
    // Key names match in any letter case, as the 403 row shows, but a value of the wrong type is
    // dropped: "error":5 leaves this empty while "reason":"x" is still read.
    const char* message;
    // Comes from the server on error statuses. For a 200 whose body does not decode into the
    // record, the client sets "bad_response" itself.
    const char* reason;
    // The server's message if there is one, otherwise "HTTP " and the status, so the HTML page
    // sent with 500 reads "HTTP 500".
    const char* text;
    // A 401 alone is not enough: reason "auth" ends the session, reason "blocked" does not.
    bool expired;
  } cases[] = {
      {"401 auth", json(401, R"({"error":"bad session","reason":"auth"})"), 401, "bad session", "auth", "bad session",
       true},
      {"401 other", json(401, R"({"error":"blocked!","reason":"blocked"})"), 401, "blocked!", "blocked", "blocked!",
       false},
      {"500 html", Reply{500, "<html><body>oops</body></html>", "text/html"}, 500, "", "", "HTTP 500", false},
      {"403 keys in other case", json(403, R"({"Error":"no","REASON":"quota"})"), 403, "no", "quota", "no", false},
      {"404 wrong types", json(404, R"({"error":5,"reason":"x"})"), 404, "", "x", "HTTP 404", false},
      {"200 not json", json(200, "not json"), 200, "", "bad_response", "HTTP 200", false},
      {"200 wrong shape", json(200, "[1,2]"), 200, "", "bad_response", "HTTP 200", false},
      {"200 wrong type", json(200, R"({"access":{"allowed":"yes"}})"), 200, "", "bad_response", "HTTP 200", false},
      {"200 float for integer", json(200, R"({"subscription":{"ends_at":1.5}})"), 200, "", "bad_response",
       "HTTP 200", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HTTPServer s([&](const Request&) { return c.reply; });
    auto r = client(s)->Me();
    ASSERT_FALSE(r);
    const Error& e = apiError(r.error());
    EXPECT_EQ(e.Status, c.status);
    EXPECT_EQ(e.Message, c.message);
    EXPECT_EQ(e.Reason, c.reason);
    EXPECT_EQ(r.error().text(), c.text);
    EXPECT_EQ(e.SessionExpired(), c.expired);
  }
}

// These calls return no record, so an answer without a body is a full success.
TEST(Client, NoContentSucceedsForLogoutAndDeletion) {
  HTTPServer s([](const Request&) { return Reply{204, ""}; });
  EXPECT_TRUE(client(s)->Logout());
  EXPECT_TRUE(client(s)->DeleteDevice(1));
}

TEST(Client, ErrorStatusesFailLogoutAndDeletion) {
  HTTPServer s([](const Request&) { return json(404, R"({"error":"gone","reason":"not_found"})"); });
  auto r = client(s)->DeleteDevice(3);
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Reason, "not_found");
}

TEST(Client, EmptySuccessIsAnEmptyRecord) {
  // Blank characters alone count as an empty body, unlike "not json" in the failure table. Missing
  // fields take their defaults, so access is not allowed and there is no subscription.
  HTTPServer s([](const Request&) { return json(200, " \r\n"); });
  auto me = client(s)->Me();
  ASSERT_TRUE(me);
  EXPECT_FALSE(me->Access.Allowed);
  EXPECT_FALSE(me->Subscription);
  auto servers = client(s)->Servers();
  ASSERT_TRUE(servers);
  EXPECT_TRUE(servers->empty());
}

TEST(Client, AuthWithoutTokenIsBadResponseWithStatus200) {
  // The server says 201, yet the error must carry 200: the client reports that fixed status for a
  // success it cannot use.
  HTTPServer s([](const Request&) { return json(201, R"({"user":{"name":"x"}})"); });
  auto r = client(s)->Auth("CODE");
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Status, 200);
  EXPECT_EQ(apiError(r.error()).Reason, "bad_response");
}

// A token goes into a header: one that holds control characters or bytes
// outside ASCII is refused at sign-in and, when stored, never sent.
TEST(Client, TokensThatCouldForgeHeaders) {
  // In the raw strings the backslashes are JSON escapes, so the control characters appear only
  // once the client has decoded the body; the check must look at the decoded token. The last entry
  // holds real UTF-8 bytes.
  const char* unsafe[] = {R"(abc\r\nX-Injected: 1)", R"(abc\nX-Injected: 1)", R"(a\u0000b)", R"(a\tb)",
                          R"(a\u007fb)", "caf\xC3\xA9"};
  for (const char* token : unsafe) {
    std::string body = std::string(R"({"token":")") + token + R"(","user":{"name":"x"}})";
    HTTPServer s([&](const Request&) { return json(200, body); });
    auto r = client(s)->Auth("CODE");
    ASSERT_FALSE(r) << token;
    EXPECT_EQ(apiError(r.error()).Status, 200) << token;
    EXPECT_EQ(apiError(r.error()).Reason, "bad_response") << token;
  }
  HTTPServer s([](const Request&) { return json(200, "{}"); });
  // These tokens hold the real bytes, as a stored token would. The length 3 is needed because the
  // string would otherwise end at the NUL. The call itself still succeeds, only without the
  // header.
  for (std::string token : {std::string("abc\r\nX-Injected: 1"), std::string("a\0b", 3), std::string("caf\xC3\xA9")})
    ASSERT_TRUE(client(s, token)->Me());
  for (auto& r : s.requests()) {
    EXPECT_FALSE(r.header("Authorization"));
    EXPECT_FALSE(r.header("X-Injected"));
  }
  // Punctuation common in tokens must pass, and a user without a name is no obstacle.
  HTTPServer ok([](const Request&) { return json(200, R"({"token":"A-b_c.d~e+f/g=","user":{}})"); });
  EXPECT_TRUE(client(ok)->Auth("CODE"));
}

TEST(Client, AuthAnswer) {
  // Three tolerances at once: status 201, a key in capitals, and a null user, which gives an empty
  // name.
  HTTPServer s([](const Request&) { return json(201, R"({"TOKEN":"abc","user":null})"); });
  auto r = client(s)->Auth("CODE");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Token, "abc");
  EXPECT_EQ(r->UserName, "");
}

TEST(Client, ConnectNeedsKeyEndpointAndAddress) {
  // Each body leaves out one needed field: the public key, then the endpoint, then the address.
  const char* bodies[] = {
      R"({"device":{"address":"a"},"server":{"endpoint":"e"}})",
      R"({"device":{"address":"a"},"server":{"public_key":"k"}})",
      R"({"device":{"id":1},"server":{"public_key":"k","endpoint":"e"}})",
  };
  for (const char* b : bodies) {
    HTTPServer s([&](const Request&) { return json(200, b); });
    auto r = client(s)->Connect("de", "p", "n");
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(apiError(r.error()).Status, 200);
    EXPECT_EQ(apiError(r.error()).Reason, "bad_response");
  }
}

TEST(Client, ConnectWithLowerCaseObfuscationKeys) {
  // The keys are lower case while the fields are mixed case (Jc, Jmin), and the unknown key
  // "extra" must be ignored. The address has no prefix length here, and Connect accepts it.
  HTTPServer s([](const Request&) {
    return json(200, R"({"device":{"id":9,"address":"10.8.0.9"},"server":{"dns":"1.1.1.1","mtu":1380,
      "public_key":"K","endpoint":"h:1","obfuscation":{"jc":4,"jmin":40,"jmax":70,"s1":1,"s2":2,
      "h1":11,"h2":12,"h3":13,"h4":14,"extra":true}}})");
  });
  auto r = client(s)->Connect("de", "p", "n");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->Device.ID, 9);
  EXPECT_EQ(r->Server.MTU, 1380);
  ASSERT_TRUE(r->Server.Obfuscation);
  // Nine distinct numbers are compared in order, so two fields swapped in the decoding would show.
  const auto& o = *r->Server.Obfuscation;
  EXPECT_EQ((std::vector<int64_t>{o.Jc, o.Jmin, o.Jmax, o.S1, o.S2, o.H1, o.H2, o.H3, o.H4}),
            (std::vector<int64_t>{4, 40, 70, 1, 2, 11, 12, 13, 14}));
}

TEST(Client, AnswerOverOneMebibyteIsCut) {
  // Valid JSON only when read whole.
  std::string big = R"({"countries":[],"pad":")" + std::string(kMaxAnswer, 'x') + "\"}";
  // The body is 25 bytes over the limit, 23 before the padding and 2 after it, so the closing
  // quote and brace lie past the cut.
  HTTPServer s([&](const Request&) { return json(200, big); });
  auto r = client(s)->Servers();
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Reason, "bad_response");
  EXPECT_EQ(apiError(r.error()).Status, 200);
}

TEST(Client, AnswerOfExactlyOneMebibyteIsRead) {
  std::string body = R"({"countries":[{"code":"de"}]})";
  // The JSON takes 29 bytes and blanks fill the rest up to the limit. A client that refused
  // answers at the limit, and not just beyond it, would fail here.
  body += std::string(kMaxAnswer - body.size(), ' ');
  HTTPServer s([&](const Request&) { return json(200, body); });
  auto r = client(s)->Servers();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
}

TEST(Client, ServerThatNeverAnswersTimesOut) {
  HTTPServer s([](const Request&) { return Reply{.hang = true}; });
  // The time-out is 300 ms, while the bound checked below is 10 s, which leaves room for a slow
  // machine and still catches a call that hangs.
  auto c = Client::New(s.url(), nullptr, std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  auto r = c->Me();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Status, 0);
  EXPECT_EQ(r.error().text(), "HTTP 0");
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(Client, TimeOutCoversReadingTheAnswer) {
  // Headers at once, then one byte every 50 ms: each read is quick, the
  // whole answer is not.
  HTTPServer s([](const Request&) { return Reply{.status = 200, .body = std::string(200, ' '), .dripMs = 50}; });
  auto c = Client::New(s.url(), nullptr, std::chrono::milliseconds(400));
  auto start = std::chrono::steady_clock::now();
  auto r = c->Me();
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Status, 0);
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(Client, CancelAllEndsARequestTheServerHolds) {
  std::mutex mu;
  std::condition_variable arrived;
  bool held = false;
  HTTPServer s([&](const Request&) {
    // Signals that the request has reached the server, so that the cancellation meets a call in
    // progress and not one still to be sent.
    std::lock_guard lock(mu);
    held = true;
    arrived.notify_all();
    return Reply{.hang = true};
  });
  // Only the cancellation ends the request before its time-out of 20 s.
  // (Under Wine a closed WinHTTP request ends its blocked call only at that
  // time-out; Windows ends it at once.)
  auto c = Client::New(s.url(), nullptr);
  // Empty until the thread stores its result; read only after the join, so it needs no lock.
  std::optional<Result<api::Me>> r;
  std::thread request([&] { r = c->Me(); });
  {
    std::unique_lock lock(mu);
    // The predicate covers a handler that ran before this wait began, whose notification would
    // otherwise be missed.
    arrived.wait(lock, [&] { return held; });
  }
  c->CancelAll();
  request.join();
  ASSERT_FALSE(*r);
  EXPECT_EQ(apiError(r->error()).Status, 0);
  EXPECT_EQ(r->error().text(), "HTTP 0");
  EXPECT_TRUE(isCancelled(r->error())) << (r->error().cause() ? r->error().cause()->text() : "no cause");

  // Every later request fails the same way without going out.
  auto later = c->Servers();
  ASSERT_FALSE(later);
  EXPECT_EQ(apiError(later.error()).Status, 0);
  EXPECT_TRUE(isCancelled(later.error()));
  // Still one: the later call failed inside the client, so cancelling is final for this object.
  EXPECT_EQ(s.requests().size(), 1u);
}

TEST(Client, RedirectsAreNotFollowed) {
  HTTPServer s([](const Request& r) {
    // Following the redirect would end here with a 200, and Me would succeed; the failure and the
    // single recorded request both show that it stopped at the 302.
    if (r.target == "/elsewhere") return json(200, "{}");
    return Reply{.status = 302, .body = "", .location = "/elsewhere"};
  });
  auto r = client(s)->Me();
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Status, 302);
  EXPECT_EQ(s.requests().size(), 1u);
}

// A redirect, to another host or on the same one, is an answer, never a
// second request: the session token goes to the base URL and nowhere else.
TEST(Client, TheTokenNeverFollowsARedirect) {
  HTTPServer elsewhere([](const Request&) { return json(200, "{}"); });
  for (int status : {301, 302, 303, 307, 308}) {
    for (std::string to : {elsewhere.url() + "/collect", std::string("/api/v1/elsewhere")}) {
      SCOPED_TRACE(std::to_string(status) + " to " + to);
      HTTPServer backend([&](const Request& r) {
        if (r.target == "/api/v1/elsewhere") return json(200, "{}");
        return Reply{.status = status, .body = "", .location = to};
      });
      auto r = client(backend, "secret-token")->Servers();
      ASSERT_FALSE(r);
      EXPECT_EQ(apiError(r.error()).Status, status);
      auto reqs = backend.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].header("Authorization"), "Bearer secret-token");
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went where a redirect pointed";
}

TEST(Client, NothingListeningIsStatusZero) {
  uint16_t port;
  {
    HTTPServer s([](const Request&) { return json(200, "{}"); });
    // The port belonged to a server that is gone when the block ends, so the address is well
    // formed but nobody answers there.
    port = s.port();
  }
  auto r = Client::New("http://127.0.0.1:" + std::to_string(port), nullptr, std::chrono::milliseconds(2000))->Me();
  ASSERT_FALSE(r);
  EXPECT_EQ(apiError(r.error()).Status, 0);
}

TEST(Client, MalformedBaseURLIsNotAnAPIError) {
  // In turn: no scheme, a scheme other than HTTP, no host, a port above 65535, and a space in the
  // host. New accepts them all, and the failure comes with the first call.
  for (const char* base : {"127.0.0.1:8080", "ftp://x", "http://", "http://h:99999", "http://h ost"}) {
    auto r = Client::New(base, nullptr)->Me();
    ASSERT_FALSE(r) << base;
    // No request could be formed, so the error is a plain one without an API status, unlike the
    // status 0 of a failed connection.
    EXPECT_EQ(AsError(r.error()), nullptr) << base;
  }
}

}  // namespace
}  // namespace tv::api
