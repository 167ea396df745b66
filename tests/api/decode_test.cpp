/*
 * Feeds literal JSON to the decoders for the account, the server list, the sign-in answer and
 * error answers, and checks what they fill in the caller's objects. Accepted and refused texts are
 * told apart by the returned bool, except for error answers, where the two output strings are
 * compared instead. The last test builds errors directly and checks their text and how one is
 * found inside a wrapping tv::Error.
 */
#include <gtest/gtest.h>

#include "api/decode.h"
#include "api/error.h"

namespace tv::api {
namespace {

TEST(Decode, FullMe) {
  Me me;
  ASSERT_TRUE(decodeMe(R"({"user":{"name":"Ali","id":3},"access":{"allowed":true,"reason":"","message":"hi"},
    "subscription":{"plan_name":"Pro","ends_at":1767225600000,"quota_bytes":-1,"used_bytes":5,"max_devices":3},
    "unknown":[1,{"x":null}]})",
                       me));
  EXPECT_EQ(me.User.Name, "Ali");
  EXPECT_TRUE(me.Access.Allowed);
  EXPECT_EQ(me.Access.Message, "hi");
  // Asserted rather than expected, since the lines below dereference the optional.
  ASSERT_TRUE(me.Subscription);
  EXPECT_EQ(me.Subscription->PlanName, "Pro");
  EXPECT_EQ(me.Subscription->EndsAt, 1767225600000);
  EXPECT_EQ(me.Subscription->QuotaBytes, -1);
  EXPECT_EQ(me.Subscription->UsedBytes, 5);
  EXPECT_EQ(me.Subscription->MaxDevices, 3);
}

TEST(Decode, NullsAndMissingKeysLeaveZeros) {
  Me me;
  ASSERT_TRUE(decodeMe(R"({"user":null,"access":{"allowed":null,"message":null},"subscription":null})", me));
  EXPECT_EQ(me.User.Name, "");
  EXPECT_FALSE(me.Access.Allowed);
  EXPECT_FALSE(me.Subscription);
  Me empty;
  ASSERT_TRUE(decodeMe("null", empty));
  // An empty object still makes the subscription present, unlike the null above.
  Me sub;
  ASSERT_TRUE(decodeMe(R"({"subscription":{}})", sub));
  EXPECT_TRUE(sub.Subscription);
}

TEST(Decode, KeysIgnoreCaseAndTheLaterKeyWins) {
  Me me;
  ASSERT_TRUE(decodeMe(R"({"USER":{"Name":"a"},"user":{"NAME":"b"},"Access":{"ALLOWED":true}})", me));
  EXPECT_EQ(me.User.Name, "b");
  EXPECT_TRUE(me.Access.Allowed);
}

TEST(Decode, Countries) {
  std::vector<Country> list;
  ASSERT_TRUE(decodeServers(
      R"({"countries":[{"code":"de","name":"Germany","available":true,"allowed":false,"flag":"x"},null]})", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (Country{"de", "Germany", true, false}));
  // The null entry keeps its place in the list as a default Country.
  EXPECT_EQ(list[1], Country{});
  std::vector<Country> none;
  EXPECT_TRUE(decodeServers(R"({"countries":null})", none));
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(decodeServers(R"({"countries":{}})", none));
  EXPECT_FALSE(decodeServers(R"({"countries":[1]})", none));
}

TEST(Decode, IntegerRange) {
  Me me;
  // The range is that of a signed 64-bit integer: one past the maximum is refused, not wrapped,
  // and so is 1e3, although its value is a whole number.
  EXPECT_TRUE(decodeMe(R"({"subscription":{"used_bytes":9223372036854775807}})", me));
  EXPECT_EQ(me.Subscription->UsedBytes, 9223372036854775807);
  EXPECT_TRUE(decodeMe(R"({"subscription":{"used_bytes":-9223372036854775808}})", me));
  EXPECT_FALSE(decodeMe(R"({"subscription":{"used_bytes":9223372036854775808}})", me));
  EXPECT_FALSE(decodeMe(R"({"subscription":{"used_bytes":1e3}})", me));
}

TEST(Decode, InvalidUTF8BecomesReplacementCharacter) {
  AuthResult a;
  // The b is written \x62 because a hex escape runs on over following hex digits, so \xFFb would
  // be one escape. The expected text splits its literal for the same reason; EF BF BD is U+FFFD in
  // UTF-8.
  ASSERT_TRUE(decodeAuth("{\"token\":\"t\",\"user\":{\"name\":\"a\xFF\x62\"}}", a));
  EXPECT_EQ(a.UserName, "a\xEF\xBF\xBD" "b");
}

TEST(Decode, ErrorAnswer) {
  struct Case {
    std::string body, message, reason;
  } cases[] = {
      {R"({"error":"m","reason":"r"})", "m", "r"},
      {"<html>", "", ""},
      {"", "", ""},
      {R"(["error"])", "", ""},
      {R"({"error":null,"reason":["x"]})", "", ""},
  };
  for (const auto& c : cases) {
    std::string m, r;
    decodeErrorAnswer(c.body, m, r);
    EXPECT_EQ(m, c.message) << c.body;
    EXPECT_EQ(r, c.reason) << c.body;
  }
}

TEST(APIError, TextAndWrapping) {
  EXPECT_EQ(makeError(0).text(), "HTTP 0");
  // A reason alone does not become the text; the status stands in for an empty message.
  EXPECT_EQ(makeError(502, "", "x").text(), "HTTP 502");
  EXPECT_EQ(makeError(400, "bad", "x").text(), "bad");
  tv::Error wrapped("connect: outer", makeError(401, "", "auth"));
  ASSERT_NE(AsError(wrapped), nullptr);
  EXPECT_TRUE(AsError(wrapped)->SessionExpired());
  EXPECT_EQ(AsError(tv::Error("plain")), nullptr);
}

}  // namespace
}  // namespace tv::api
