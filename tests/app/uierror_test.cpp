/*
 * Pins down how toUIError turns an optional error into the code and text kept in a uiState. A
 * table runs from no error through api errors, bare and wrapped, to other errors. The last test
 * follows an empty text on into toJSON.
 */
#include <gtest/gtest.h>

#include "api/error.h"
#include "app/app.h"
#include "sys/format.h"

namespace tv::app {
namespace {

// A 401 with reason "auth" becomes "session" and loses its message, while a 401 with "blocked"
// keeps both.
TEST(ToUIError, Rows) {
  struct Case {
    const char* name;
    std::optional<tv::Error> err;
    std::optional<uiError> want;
  } cases[] = {
      {"no error", std::nullopt, std::nullopt},
      {"no answer", api::makeError(0), uiError{"network", ""}},
      {"no answer with a reason", api::makeError(0, "m", "auth"), uiError{"network", ""}},
      {"session", api::makeError(401, "expired", "auth"), uiError{"session", ""}},
      {"401 other reason", api::makeError(401, "blocked user", "blocked"), uiError{"blocked", "blocked user"}},
      {"server reason", api::makeError(403, "limit reached", "device_limit"), uiError{"device_limit", "limit reached"}},
      {"own reason", api::makeError(200, "", "bad_response"), uiError{"bad_response", ""}},
      {"no reason", api::makeError(500, "", ""), uiError{"generic", ""}},
      {"no reason with message", api::makeError(418, "teapot", ""), uiError{"generic", "teapot"}},
      {"wrapped api error", errorf("connect: %w", api::makeError(403, "q", "quota")), uiError{"quota", "q"}},
      {"other error", tv::Error("private key: noto'g'ri kalit"), uiError{"tunnel", "private key: noto'g'ri kalit"}},
      {"other error without text", tv::Error(""), uiError{"tunnel", ""}},
  };
  for (const auto& c : cases) {
    // An empty optional goes in as a null pointer, which must give no uiError.
    auto got = toUIError(c.err ? &*c.err : nullptr);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(ToUIError, EmptyTextIsOmittedInTheJSON) {
  uiState s;
  s.Error = toUIError(tv::Error(""));
  // The first closing brace ends the error and the second the whole state, so a "text" key would
  // break the match.
  EXPECT_NE(toJSON(s).find(R"("error":{"code":"tunnel"}})"), std::string::npos);
}

}  // namespace
}  // namespace tv::app
