// The WinHTTP session follows the user's proxy settings where the system
// can, and falls back where it cannot. WinHttpOpen is replaced behind the
// seam by one that records the access type it is asked for and answers as a
// Windows with or without the automatic type would; the rest of WinHTTP is
// the system's, against a real server on 127.0.0.1.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <windows.h>

#include <string_view>
#include <vector>

#include "api/transport.h"
#include "http_server.h"
#include "sys/seam.h"

namespace tv::api {
namespace {

using OpenFn = void*(WINAPI*)(const wchar_t*, DWORD, const wchar_t*, const wchar_t*, DWORD);
OpenFn realOpen = nullptr;
std::vector<DWORD> asked;
bool knowsAutomatic = true;
DWORD failureOfAutomatic = ERROR_INVALID_PARAMETER;

void* WINAPI fakeOpen(const wchar_t* agent, DWORD access, const wchar_t* proxy, const wchar_t* bypass, DWORD flags) {
  asked.push_back(access);
  if (access == 4 && !knowsAutomatic) {
    SetLastError(failureOfAutomatic);
    return nullptr;
  }
  // The loopback server needs no proxy: whatever type was asked for, the
  // session is the system's direct one.
  return realOpen(agent, 0, proxy, bypass, flags);
}

const char* const kWinHttp[] = {"WinHttpConnect", "WinHttpOpenRequest", "WinHttpSetTimeouts", "WinHttpSetOption",
                                "WinHttpAddRequestHeaders", "WinHttpSendRequest", "WinHttpReceiveResponse",
                                "WinHttpQueryHeaders", "WinHttpReadData", "WinHttpQueryDataAvailable",
                                "WinHttpCloseHandle", "WinHttpSetStatusCallback"};

TEST(WinHttpProxy, AutomaticWhereTheSystemHasItDefaultElsewhere) {
  auto open = sys::resolve("winhttp.dll", "WinHttpOpen");
  ASSERT_TRUE(open);
  realOpen = reinterpret_cast<OpenFn>(*open);
  sys::ProcMap procs{{"WinHttpOpen", reinterpret_cast<void*>(&fakeOpen)}};
  for (const char* name : kWinHttp) {
    auto p = sys::resolve("winhttp.dll", name);
    ASSERT_TRUE(p) << name;
    procs[name] = *p;
  }
  sys::installLibrary("winhttp.dll", procs);
  tv::testing::HTTPServer server([](const tv::testing::Request&) { return tv::testing::Reply{200, "{}"}; });

  const struct {
    const char* name;
    bool knows;
    DWORD failure;
    std::vector<DWORD> asked;
    bool works;
  } cases[] = {
      {"Windows 8.1 and later", true, 0, {4}, true},
      {"older Windows", false, ERROR_INVALID_PARAMETER, {4, 0}, true},
      {"another failure is not an older Windows", false, ERROR_NOT_ENOUGH_MEMORY, {4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    knowsAutomatic = c.knows;
    failureOfAutomatic = c.failure;
    auto t = newTransport("tavrin-test", std::chrono::seconds(10), 1024);
    auto r = t->roundTrip({"GET", server.url() + "/v1/ping", {}, false, ""});
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(r.has_value(), c.works);
    if (r) EXPECT_EQ(r->status, 200);
  }
  sys::uninstallLibrary("winhttp.dll");
}

// A request whose redirects cannot be turned off does not go out: followed,
// a redirect would carry its headers, the session token among them, to the
// host the answer names.
using SetOptionFn = BOOL(WINAPI*)(void*, DWORD, void*, DWORD);
SetOptionFn realSetOption = nullptr;
constexpr DWORD kOptionDisableFeature = 63;

BOOL WINAPI refusingDisableFeature(void* h, DWORD option, void* value, DWORD size) {
  if (option != kOptionDisableFeature) return realSetOption(h, option, value, size);
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

TEST(WinHttpRedirects, ARequestThatCannotRefuseThemDoesNotGoOut) {
  tv::testing::HTTPServer elsewhere([](const tv::testing::Request&) { return tv::testing::Reply{200, "{}"}; });
  tv::testing::HTTPServer backend([&](const tv::testing::Request&) {
    return tv::testing::Reply{.status = 302, .body = "", .location = elsewhere.url() + "/collect"};
  });
  auto set = sys::resolve("winhttp.dll", "WinHttpSetOption");
  ASSERT_TRUE(set);
  realSetOption = reinterpret_cast<SetOptionFn>(*set);
  sys::ProcMap procs{{"WinHttpSetOption", reinterpret_cast<void*>(&refusingDisableFeature)}};
  for (const char* name : kWinHttp) {
    if (std::string_view(name) == "WinHttpSetOption") continue;
    auto p = sys::resolve("winhttp.dll", name);
    ASSERT_TRUE(p) << name;
    procs[name] = *p;
  }
  procs["WinHttpOpen"] = *sys::resolve("winhttp.dll", "WinHttpOpen");
  sys::installLibrary("winhttp.dll", procs);
  auto t = newTransport("tavrin-test", std::chrono::seconds(10), 1024);
  auto r = t->roundTrip({"GET", backend.url() + "/api/v1/me", {{"Authorization", "Bearer secret-token"}}, false, ""});
  sys::uninstallLibrary("winhttp.dll");
  EXPECT_TRUE(elsewhere.requests().empty()) << "the token went where the redirect pointed";
  EXPECT_TRUE(backend.requests().empty());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ERROR_NOT_ENOUGH_MEMORY)) << r.error().text();
}

}  // namespace
}  // namespace tv::api
#endif
