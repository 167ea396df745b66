// Where no WebView2 runtime exists (Wine has none), start-up asks whether to
// open the runtime's download page and ends with exit code 1 either way:
// once through the start-up code with the message boxes and the shell
// recorded, and once with the real tavrin.exe, whose box a test answers.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/open_url.h"
#include "shell/startup.h"
#include "sys/guid.h"
#include "sys/paths.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "wintun/install.h"

namespace tv::shell {
namespace {
namespace fs = std::filesystem;

constexpr const char16_t* kQuestion =
    u"Ilova oynasini ochish uchun Microsoft Edge WebView2 kerak.\n\nHozir yuklab olish sahifasini ochaymi?";

// What start-up asked and opened; the answer the test gives.
struct Recorded {
  std::u16string question, text, title;  // the first box's text, and the last box's
  uint32_t flags = 0;
  int boxes = 0;
  int answer = IDNO;
  std::vector<std::u16string> opened;
};
Recorded rec;

int32_t recordBox(void*, const char16_t* text, const char16_t* title, uint32_t flags) {
  if (rec.boxes++ == 0) rec.question = text;
  rec.text = text;
  rec.title = title;
  rec.flags = flags;
  return rec.answer;
}

void* recordShell(void*, const char16_t* verb, const char16_t* file, const char16_t*, const char16_t*, int32_t show) {
  rec.opened.push_back(std::u16string(verb) + u" " + file + u" " + static_cast<char16_t>(u'0' + show));
  return reinterpret_cast<void*>(42);
}

// No desktop shell to hand the link to (Explorer is not the shell), so the
// link is shown in a box and put on the clipboard; the process's own
// ShellExecuteW, which would start the browser elevated, is recorded to see
// that it never runs. The way through the desktop shell is tested against
// the simulated Windows.
int32_t noShellWindowsClass(const Guid*, void*, uint32_t, const Guid*, void** out) {
  if (out) *out = nullptr;
  return static_cast<int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
}

// The clipboard's text, read back from Windows.
std::u16string clipboardText() {
  if (!OpenClipboard(nullptr)) return u"(clipboard not open)";
  std::u16string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const char16_t*>(GlobalLock(data))) {
      text = p;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The library with one procedure replaced and the rest the system's.
void replaceIn(const std::string& library, std::initializer_list<const char*> keep, const char* name, void* fake) {
  sys::ProcMap procs;
  for (const char* k : keep)
    if (auto p = sys::resolve(library, k)) procs[k] = *p;
  procs[name] = fake;
  sys::installLibrary(library, procs);
}

// A fresh install folder for one start. The data folder is the system's.
fs::path freshFolders(const char* name) {
  fs::path root = fs::temp_directory_path() / name;
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "pf");
  return root;
}

class WebView2Question : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(WebView2Question, StartUpAsksAndEndsWithOne) {
  const int answer = GetParam();
  EXPECT_EXIT(
      {
        fs::path root = freshFolders("tv-question-startup");
        (void)sys::setEnvironmentVariable("ProgramFiles", (root / "pf").string());
        rec.answer = answer;
        replaceIn("user32.dll",
                  {"FindWindowW", "FindWindowExW", "ShowWindow", "SetForegroundWindow", "GetWindowThreadProcessId",
                   "OpenClipboard", "EmptyClipboard", "SetClipboardData", "CloseClipboard"},
                  "MessageBoxW", reinterpret_cast<void*>(&recordBox));
        replaceIn("shell32.dll", {"SHGetKnownFolderPath"}, "ShellExecuteW", reinterpret_cast<void*>(&recordShell));
        replaceIn("ole32.dll", {"CoTaskMemAlloc", "CoTaskMemFree", "CoInitializeEx", "CoUninitialize"},
                  "CoCreateInstance", reinterpret_cast<void*>(&noShellWindowsClass));
        int code = runProgram({}, "tavrin.exe");
        // Yes: the address is shown in a second box and is on the clipboard.
        std::u16string wantLast = kQuestion;
        uint32_t wantFlags = 52;
        bool clipboardOk = true;
        if (answer == IDYES) {
          wantLast = utf8::toUtf16(linkNotOpenedText(TAVRIN_WEBVIEW2_DOWNLOAD, true));
          wantFlags = MB_OK | MB_ICONINFORMATION;
          clipboardOk = clipboardText() == utf8::toUtf16(TAVRIN_WEBVIEW2_DOWNLOAD);
        }
        bool ok = code == 1 && rec.boxes == (answer == IDYES ? 2 : 1) && rec.question == kQuestion &&
                  rec.text == wantLast && rec.title == u"Tavrin VPN" && rec.flags == wantFlags &&
                  rec.opened.empty() && clipboardOk;
        if (!ok)
          std::fprintf(stderr, "code %d, %d boxes, flags %u, %zu started, clipboard %s: %s\n", code, rec.boxes,
                       rec.flags, rec.opened.size(), utf8::fromUtf16(clipboardText()).c_str(),
                       utf8::fromUtf16(rec.text).c_str());
        std::exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Answers, WebView2Question, ::testing::Values(IDNO, IDYES),
                         [](const auto& info) { return info.param == IDYES ? "Yes" : "No"; });

// ---- the real executable ----------------------------------------------------

std::string sha256OfFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.empty() ? "" : wintun::sha256Hex(bytes);
}

struct Child {
  PROCESS_INFORMATION pi{};
  ~Child() {
    if (!pi.hProcess) return;
    // A test that failed half-way still ends what it started.
    if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
};

// The message box titled "Tavrin VPN" that `pid` shows.
HWND boxOf(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* s = reinterpret_cast<Search*>(lp);
        DWORD owner = 0;
        GetWindowThreadProcessId(h, &owner);
        wchar_t title[64] = {};
        GetWindowTextW(h, title, 64);
        if (owner != s->pid || std::wstring_view(title) != L"Tavrin VPN") return TRUE;
        s->found = h;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

TEST(TavrinExe, NoRuntimeAsksAndAnswerNoEndsWithOne) {
  // The child's data folder is the system's, whatever the environment says;
  // its log starts afresh here so that what it wrote is all there is.
  // (Wine sets "ProgramFiles" afresh in every process, so the library goes to
  // the program-files folder.)
  auto localAppData = sys::getKnownFolderPath(sys::KnownFolder::LocalAppData);
  ASSERT_TRUE(localAppData);
  fs::path logPath = sys::pathFromUtf8(*localAppData) / "Tavrin" / "tavrin.log";
  std::error_code ec;
  fs::remove(logPath, ec);
  auto programFiles = sys::getKnownFolderPath(sys::KnownFolder::ProgramFiles);
  ASSERT_TRUE(programFiles);

  std::wstring cmd = L"\"" + fs::path(TV_PROGRAM_EXE).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  Child child;
  ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &child.pi));
  // Wait for the question itself: the program may go idle on other windows
  // (COM's, the IME's) before its message box exists. An exit ends the wait.
  HWND box = nullptr;
  for (int i = 0; i < 1200 && !box; ++i) {
    box = boxOf(child.pi.dwProcessId);
    if (!box && WaitForSingleObject(child.pi.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  if (!box) {
    DWORD early = 0;
    GetExitCodeProcess(child.pi.hProcess, &early);
    FAIL() << "no message box; exit code " << early;
  }
  HWND no = GetDlgItem(box, IDNO);
  ASSERT_NE(no, nullptr) << "the box has no No button";
  EXPECT_NE(GetDlgItem(box, IDYES), nullptr);
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED), reinterpret_cast<LPARAM>(no));
  ASSERT_EQ(WaitForSingleObject(child.pi.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(child.pi.hProcess, &code);
  EXPECT_EQ(code, 1u);

  // Before it asked, the program installed the genuine Wintun library it
  // carries, and logged why no window came.
  EXPECT_EQ(sha256OfFile(fs::path(*programFiles) / "Tavrin" / "wintun.dll"), TV_WINTUN_SHA256);
  std::ifstream log(logPath);
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Tavrin VPN 1.0.1 starting"), std::string::npos) << text;
  EXPECT_NE(text.find("window: WebView2 runtime for all users"), std::string::npos) << text;
}

}  // namespace
}  // namespace tv::shell
