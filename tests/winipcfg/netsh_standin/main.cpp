// A netsh.exe of the test's own: reads its input to the end, writes what it
// started with beside itself as "seen.txt" (its current folder, then each
// string of its environment, one a line, in UTF-8) and prints a prompt, as
// the real one does.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int main() {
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
