// A netsh.exe of the test's own: reads its input to the end, writes what it
// started with beside itself as "seen.txt" (its current folder, then each
// string of its environment, one a line, in UTF-8) and prints a prompt, as
// the real one does. With a file "hold" beside it, it first starts a copy of
// itself ("netsh.exe hold") that inherits its output and stays a minute
// (the test ends it sooner; a test that fails leaves nothing for long), and
// writes that copy's process id to "holder.txt".
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

std::wstring besideSelf(const wchar_t* name) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  return self.substr(0, self.find_last_of(L'\\') + 1) + name;
}

void startHolder() {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  std::wstring cmd = L"\"" + self + L"\" hold";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%lu", pi.dwProcessId);
  HANDLE f = CreateFileW(besideSelf(L"holder.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  if (f != INVALID_HANDLE_VALUE) WriteFile(f, text, DWORD(n), &done, nullptr), CloseHandle(f);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "hold") {
    Sleep(60000);
    return 0;
  }
  if (GetFileAttributesW(besideSelf(L"hold").c_str()) != INVALID_FILE_ATTRIBUTES) startHolder();
  char buf[4096];
  DWORD n = 0;
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  while (ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
  }
  std::wstring text(MAX_PATH, L'\0');
  text.resize(GetCurrentDirectoryW(MAX_PATH, text.data()));
  text += L'\n';
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e; e += std::wcslen(e) + 1) {
    text += e;
    text += L'\n';
  }
  FreeEnvironmentStringsW(block);
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), int(utf8.size()),
                                  nullptr, nullptr));
  std::wstring self(MAX_PATH, L'\0');
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  std::wstring seen = self.substr(0, self.find_last_of(L'\\') + 1) + L"seen.txt";
  HANDLE out = CreateFileW(seen.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 2;
  WriteFile(out, utf8.data(), DWORD(utf8.size()), &n, nullptr);
  CloseHandle(out);
  std::fputs("netsh>", stdout);
  return 0;
}
