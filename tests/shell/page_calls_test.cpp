/*
 * Checks how calls from the page reach native functions and how the answers go back as script
 * text. A binding is a typed function added under a name. handle() takes a message made of a call
 * id, a space and a JSON object with name and args, runs the binding and returns the script that
 * settles the page's promise of that id. The fixture's bindings share one log, which shows whether
 * a binding ran and with what argument.
 */
#include "shell/page_calls.h"

#include <gtest/gtest.h>

namespace tv::shell {
namespace {

// A valid name is an ASCII identifier, as it becomes a property of window and stands inside a
// script's string literal, which the quote in x"y would end early. __tv has the right form but is
// refused, because the page's runtime object lives under that name.
TEST(PageCalls, Names) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {
      {"tvInit", true}, {"_x", true},      {"$", true},         {"a1", true},   {"", false},
      {"1a", false},    {"tv-open", false}, {"tv open", false},  {"a.b", false}, {"__tv", false},
      {"x\"y", false},  {"ü", false},
  };
  for (auto& c : cases) EXPECT_EQ(PageCalls::validName(c.name), c.valid) << c.name;
}

TEST(PageCalls, AddRefusesWhatIsNotABinding) {
  PageCalls calls;
  EXPECT_FALSE(calls.add("a-b", std::function<void()>([] {})));
  // Calling an empty std::function throws, so it is turned down here and never reaches handle().
  EXPECT_FALSE(calls.add("empty", std::function<void()>()));
  EXPECT_TRUE(calls.add("ok", std::function<void()>([] {})));
  auto again = calls.add("ok", std::function<void()>([] {}));
  // The first binding keeps the name. error() may be read only once this assertion has shown that
  // there is one.
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("already bound"), std::string::npos);
}

class PageCallsHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(calls.add("none", std::function<void()>([this] { log += "none;"; })));
    // state is read when the call runs, not in SetUp, so a test can change it beforehand. Json
    // carries text that is already JSON: it lands in the settle script as it stands, without
    // quotes around it.
    ASSERT_TRUE(calls.add("state", std::function<Json()>([this] { return Json{state}; })));
    ASSERT_TRUE(calls.add("text", std::function<void(const std::string&)>([this](const std::string& s) { log += "text:" + s + ";"; })));
    ASSERT_TRUE(calls.add("flag", std::function<void(bool)>([this](bool b) { log += b ? "flag:1;" : "flag:0;"; })));
  }
  PageCalls calls;
  std::string log;
  std::string state = R"({"status":"off"})";
};

// The id is taken before the JSON is parsed, so a broken body can still reject its promise: "15 ["
// gives settle(15, false, "malformed call"). With no id, a zero or a non-number in front, the
// returned script is empty.
TEST_F(PageCallsHandle, SettlesEachCall) {
  struct Case {
    const char* message;
    const char* settle;
    const char* log;
  } cases[] = {
      {R"(1 {"name":"none","args":[]})", "window.__tv.settle(1, true, null);", "none;"},
      {R"(2 {"name":"state","args":[]})", R"(window.__tv.settle(2, true, {"status":"off"});)", ""},
      {R"(3 {"name":"text","args":["ABCD-EFGH-IJKL"]})", "window.__tv.settle(3, true, null);", "text:ABCD-EFGH-IJKL;"},
      {R"(4 {"name":"text","args":["h\u00e9 \"q\""]})", "window.__tv.settle(4, true, null);", "text:h\xc3\xa9 \"q\";"},
      {R"(5 {"name":"flag","args":[true]})", "window.__tv.settle(5, true, null);", "flag:1;"},
      {R"(6 {"name":"flag","args":[false]})", "window.__tv.settle(6, true, null);", "flag:0;"},
      {R"(7 {"name":"none","args":[1]})",
       R"(window.__tv.settle(7, false, "none: wrong number of arguments: 0 expected, 1 given");)", ""},
      {R"(8 {"name":"text","args":[]})",
       R"(window.__tv.settle(8, false, "text: wrong number of arguments: 1 expected, 0 given");)", ""},
      {R"(9 {"name":"text","args":["a","b"]})",
       R"(window.__tv.settle(9, false, "text: wrong number of arguments: 1 expected, 2 given");)", ""},
      {R"(10 {"name":"text","args":[5]})", R"(window.__tv.settle(10, false, "text: the argument must be a text");)", ""},
      {R"(11 {"name":"flag","args":["true"]})",
       R"(window.__tv.settle(11, false, "flag: the argument must be true or false");)", ""},
      {R"(12 {"name":"missing","args":[]})", R"(window.__tv.settle(12, false, "missing: not bound");)", ""},
      // A lone surrogate is not JSON a reader accepts; the call still ends.
      {R"(13 {"name":"text","args":["\ud800"]})", R"(window.__tv.settle(13, false, "malformed call");)", ""},
      {R"(14 {"name":"text"})", R"(window.__tv.settle(14, false, "malformed call");)", ""},
      {"15 [", R"(window.__tv.settle(15, false, "malformed call");)", ""},
      // Without a call id there is no promise to settle.
      {R"({"name":"none","args":[]})", "", ""},
      {R"(0 {"name":"none","args":[]})", "", ""},
      {R"(x1 {"name":"none","args":[]})", "", ""},
      {"", "", ""},
  };
  for (auto& c : cases) {
    // Cleared per case: call 7 passes one argument too many and must leave the log empty, which
    // shows that the count is checked before the binding runs.
    log.clear();
    EXPECT_EQ(calls.handle(c.message), c.settle) << c.message;
    EXPECT_EQ(log, c.log) << c.message;
  }
}

TEST_F(PageCallsHandle, ResultThatIsNotJsonRejects) {
  state = "{broken";
  EXPECT_EQ(calls.handle(R"(1 {"name":"state","args":[]})"),
            R"(window.__tv.settle(1, false, "state: the native result is not JSON");)");
  // An empty result counts as no value and resolves with null, while text that does not parse
  // rejects.
  state = "";
  EXPECT_EQ(calls.handle(R"(2 {"name":"state","args":[]})"), "window.__tv.settle(2, true, null);");
}

TEST(PageCalls, Scripts) {
  std::string runtime = PageCalls::runtimeScript("function (m) { post(m); }");
  EXPECT_NE(runtime.find("var post = function (m) { post(m); };"), std::string::npos);
  // A second run of the script in the same page stops at this line, so the existing object is
  // kept.
  EXPECT_NE(runtime.find("if (window.__tv) return;"), std::string::npos);
  EXPECT_EQ(PageCalls::stubScript("tvInit"),
            "window[\"tvInit\"] = function () { return window.__tv.call(\"tvInit\", "
            "Array.prototype.slice.call(arguments)); };\n");
}

}  // namespace
}  // namespace tv::shell
