// The built-in loader against a runtime registered under a client identifier
// of the test's own, in the program-files folder, as an installer puts it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <filesystem>
#include <string>

#include "shell/webview2_loader.h"
#include "sys/paths.h"
#include "sys/seam.h"
#include "sys/winapi.h"

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

std::wstring wide(const std::string& s) { return sys::pathFromUtf8(s).wstring(); }

fs::path programFilesX86() {
  wchar_t* path = nullptr;
  EXPECT_EQ(SHGetKnownFolderPath(FOLDERID_ProgramFilesX86, 0, nullptr, &path), S_OK);
  fs::path out(path ? path : L"");
  CoTaskMemFree(path);
  return out;
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    base = programFilesX86() /
           ("TavrinLoaderTest-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    TearDown();
  }
  void TearDown() override {
    for (const auto& key : {webview2::clientsKey(search), webview2::clientStateKey(search)})
      RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), KEY_WOW64_32KEY, 0);
    std::error_code ec;
    fs::remove_all(base, ec);
  }

  // The probe library as the runtime of `version`, registered for all users.
  void install(const std::string& version) {
    fs::path folder = base / version;
    fs::create_directories(folder / "EBWebView" / "x64");
    fs::copy_file(TV_ENV_PROBE_DLL, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
                  fs::copy_options::overwrite_existing);
    setString(webview2::clientsKey(search), L"pv", version);
    setString(webview2::clientStateKey(search), L"EBWebView", folder.string());
  }

  static void setString(const std::string& key, const wchar_t* name, const std::string& value) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    auto v = wide(value);
    RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }

  const webview2::RuntimeSearch search{"{6B1D2A47-3C58-4E9F-A0D1-7E2B9C4F8A35}"};
  fs::path base;
};

// A variable read by the runtime as it loads would already redirect it.
TEST_F(Loader, TheUsersOverridesAreGoneBeforeTheRuntimeLoads) {
  install("120.0.2210.91");
  ASSERT_TRUE(sys::setEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", base.string()));
  ASSERT_TRUE(sys::setEnvironmentVariable("webview2_additional_browser_arguments", "--remote-debugging-port=9222"));
  auto runtime = webview2::findRuntime(search);
  ASSERT_TRUE(runtime) << runtime.error().text();
  ASSERT_TRUE(webview2::loadRuntime(*runtime));
  HMODULE probe = GetModuleHandleW(wide(runtime->library).c_str());
  ASSERT_NE(probe, nullptr);
  auto seen = reinterpret_cast<LONG (*)()>(reinterpret_cast<void*>(GetProcAddress(probe, "tvOverridesAtLoad")));
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen(), 0) << "the runtime loaded while the user's WEBVIEW2_* variables were set";
  EXPECT_FALSE(sys::getEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));
  FreeLibrary(probe);  // the loader's own reference, so that the folder can go
}

// Reading the environment (documented to fail with NULL) or removing a
// variable can fail; the runtime is then not loaded at all, since it would
// read what is left.
wchar_t* WINAPI noEnvironmentBlock() { return nullptr; }
BOOL WINAPI refusingSetEnvironmentVariable(LPCWSTR, LPCWSTR) {
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return FALSE;
}

void* real(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
}

TEST_F(Loader, OverridesThatCannotBeDroppedKeepTheRuntimeUnloaded) {
  install("120.0.2210.91");
  ASSERT_TRUE(sys::setEnvironmentVariable("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", base.string()));
  auto runtime = webview2::findRuntime(search);
  ASSERT_TRUE(runtime) << runtime.error().text();
  const struct {
    const char* proc;
    void* stand_in;
  } cases[] = {
      {"GetEnvironmentStringsW", reinterpret_cast<void*>(&noEnvironmentBlock)},
      {"SetEnvironmentVariableW", reinterpret_cast<void*>(&refusingSetEnvironmentVariable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    // Only the loader's calls: the seam takes these in place of kernel32.
    sys::ProcMap procs;
    for (const char* name : {"GetEnvironmentStringsW", "FreeEnvironmentStringsW", "SetEnvironmentVariableW",
                             "GetLastError", "SetLastError"})
      procs[name] = real(name);
    procs[c.proc] = c.stand_in;
    sys::installLibrary("kernel32.dll", procs);
    auto loaded = webview2::loadRuntime(*runtime);
    sys::uninstallLibrary("kernel32.dll");
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is(ERROR_NOT_ENOUGH_MEMORY)) << loaded.error().text();
    EXPECT_EQ(GetModuleHandleW(wide(runtime->library).c_str()), nullptr) << "the runtime was loaded";
  }
}

// The runtime is trusted by what HKLM says of it; where the registry will
// not say it whole, there is no runtime (and the program offers the
// download), never a guess.
LSTATUS WINAPI refusingOpen(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY) { return ERROR_ACCESS_DENIED; }
LSTATUS WINAPI refusingQuery(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) { return ERROR_ACCESS_DENIED; }
// The value grows between the size query and the read, as when the
// runtime's updater rewrites it at that moment.
LSTATUS WINAPI growingQuery(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  LSTATUS rc = RegQueryValueExW(key, name, reserved, type, data, size);
  if (rc != ERROR_SUCCESS || !data) return rc;
  *size += 64;
  return ERROR_MORE_DATA;
}

TEST_F(Loader, ARegistrationThatCannotBeReadWholeIsNoRuntime) {
  install("120.0.2210.91");
  ASSERT_TRUE(webview2::findRuntime(search));
  const struct {
    const char* proc;
    void* stand_in;
    DWORD code;
  } cases[] = {
      {"RegOpenKeyExW", reinterpret_cast<void*>(&refusingOpen), ERROR_ACCESS_DENIED},
      {"RegQueryValueExW", reinterpret_cast<void*>(&refusingQuery), ERROR_ACCESS_DENIED},
      {"RegQueryValueExW", reinterpret_cast<void*>(&growingQuery), ERROR_MORE_DATA},
  };
  HMODULE advapi = GetModuleHandleW(L"advapi32.dll");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    sys::ProcMap procs;
    for (const char* name : {"RegOpenKeyExW", "RegQueryValueExW", "RegCloseKey"})
      procs[name] = reinterpret_cast<void*>(GetProcAddress(advapi, name));
    procs[c.proc] = c.stand_in;
    sys::installLibrary("advapi32.dll", procs);
    auto r = webview2::findRuntime(search);
    sys::uninstallLibrary("advapi32.dll");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(c.code)) << r.error().text();
  }
}

// Runtimes before the first build with the environment-options export count
// as none: the program then offers the runtime's download.
TEST_F(Loader, RuntimesWithoutTheEnvironmentOptionsExportAreRefused) {
  const struct {
    const char* version;
    bool usable;
  } cases[] = {
      {"86.0.622.38", false},
      {"99.0.1149.99", false},
      {"99.0.1150.38", true},
      {"120.0.2210.91", true},
      {"200.0.999.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    install(c.version);
    auto r = webview2::findRuntime(search);
    EXPECT_EQ(r.has_value(), c.usable);
    if (!c.usable && !r) {
      EXPECT_NE(r.error().text().find("too old"), std::string::npos) << r.error().text();
    }
  }
}

}  // namespace
}  // namespace tv::shell
