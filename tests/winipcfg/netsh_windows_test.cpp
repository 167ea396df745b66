// netsh.exe started by the real Windows (Wine): a stand-in of ours in a
// system folder of the test's choosing tells what it started with.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sys/seam.h"
#include "sys/utf8.h"
#include "winipcfg/netsh.h"
#include "winipcfg/netsh_env.h"

namespace tv::winipcfg {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

std::wstring systemFolder;

UINT WINAPI getSystemDirectoryStandIn(wchar_t* buffer, UINT size) {
  if (systemFolder.size() + 1 > size) return UINT(systemFolder.size() + 1);
  std::copy(systemFolder.begin(), systemFolder.end(), buffer);
  buffer[systemFolder.size()] = 0;
  return UINT(systemFolder.size());
}

// Everything of kernel32.dll the run takes through the seam, the real ones
// but for the system folder.
void installKernel32() {
  sys::ProcMap procs;
  for (const char* name : {"GetLastError", "SetLastError", "CloseHandle", "CreatePipe", "SetHandleInformation",
                           "ReadFile", "WriteFile", "CreateProcessW", "WaitForSingleObject", "GetExitCodeProcess",
                           "TerminateProcess", "CreateThread", "CancelSynchronousIo",
                           "InitializeProcThreadAttributeList", "UpdateProcThreadAttribute",
                           "DeleteProcThreadAttributeList", "LocalFree", "FormatMessageW"}) {
    auto p = sys::resolve("kernel32.dll", name);
    ASSERT_TRUE(p) << name;
    procs[name] = *p;
  }
  procs["GetSystemDirectoryW"] = reinterpret_cast<sys::ProcAddr>(&getSystemDirectoryStandIn);
  sys::installLibrary("kernel32.dll", procs);
}

Strings split(const std::string& block) {
  Strings out;
  for (size_t at = 0; at < block.size() && block[at];) {
    size_t end = block.find('\0', at);
    out.push_back(block.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// netsh runs elevated on our behalf: it starts in the system folder with
// the system's own values for an environment, nothing of ours (a user can
// set our variables in HKCU\Environment, and our current folder is where
// the user started us).
TEST(NetshOnWindows, StartsInTheSystemFolderWithTheSystemsEnvironmentOnly) {
  fs::path folder = fs::temp_directory_path() /
                    ("tv-netsh-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(TV_NETSH_STANDIN, folder / "netsh.exe");
  systemFolder = fs::canonical(folder).wstring();
  std::replace(systemFolder.begin(), systemFolder.end(), L'/', L'\\');
  ASSERT_TRUE(SetEnvironmentVariableW(L"TV_PARENT_ONLY", L"ours"));
  installKernel32();
  auto s = runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static address=none"});
  sys::uninstallLibrary("kernel32.dll");
  SetEnvironmentVariableW(L"TV_PARENT_ONLY", nullptr);
  ASSERT_TRUE(s) << s.error().text();

  std::ifstream in(folder / "seen.txt", std::ios::binary);
  std::string cwd;
  std::getline(in, cwd);
  std::string folderText = utf8::fromUtf16(std::u16string(systemFolder.begin(), systemFolder.end()));
  EXPECT_EQ(cwd, folderText);
  // Wine adds its own variables (WINE…) to every process, and sets
  // SystemRoot and SystemDrive from its own configuration; all else the
  // child has is what it was given.
  auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=', 1)); };
  auto wines = [&](const std::string& e) {
    std::string name = nameOf(e);
    return name.rfind("WINE", 0) == 0 || name == "SystemRoot" || name == "SystemDrive";
  };
  Strings env;
  for (std::string l; std::getline(in, l);)
    if (!wines(l)) env.push_back(l);
  Strings want = split(utf8::fromUtf16(netshEnvironment(folderText)));
  std::erase_if(want, wines);
  std::sort(env.begin(), env.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(env, want);
  in.close();
  fs::remove_all(folder);
}

// A process netsh started holds its output open after netsh has ended:
// the run gives the pipe its 5 s, cancels the read (CancelSynchronousIo) and
// fails, instead of waiting for that process.
TEST(NetshOnWindows, APipeHeldOpenByAnotherProcessEndsTheRunWithinItsBound) {
  fs::path folder = fs::temp_directory_path() / ("tv-netsh-hold-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(TV_NETSH_STANDIN, folder / "netsh.exe");
  std::ofstream(folder / "hold").put('1');
  systemFolder = fs::canonical(folder).wstring();
  std::replace(systemFolder.begin(), systemFolder.end(), L'/', L'\\');
  installKernel32();
  ULONGLONG started = GetTickCount64();
  auto s = runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static address=none"});
  ULONGLONG took = GetTickCount64() - started;
  sys::uninstallLibrary("kernel32.dll");
  std::ifstream holder(folder / "holder.txt");
  DWORD pid = 0;
  holder >> pid;
  holder.close();
  if (HANDLE h = pid ? OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid) : nullptr) {
    TerminateProcess(h, 1);
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  ASSERT_NE(pid, 0u) << "the stand-in started no holder";
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "netsh: its pipes still open 5 s after it ended: ``");
  EXPECT_GE(took, 5000u) << "the pipe was not given its time";
  std::error_code ec;
  fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tv::winipcfg
