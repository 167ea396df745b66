// Stands in for the runtime's library in the loader's tests: it counts, as
// it is loaded, the WEBVIEW2_* variables of the process, as a runtime that
// read them while loading would see them.
#include <windows.h>
#include <unknwn.h>

#include <cwchar>

namespace {

LONG overridesAtLoad = -1;

LONG countOverrides() {
  LONG n = 0;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return -1;
  for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
    if (_wcsnicmp(p, L"WEBVIEW2_", 9) == 0) ++n;
  FreeEnvironmentStringsW(block);
  return n;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) overridesAtLoad = countOverrides();
  return TRUE;
}

extern "C" __declspec(dllexport) LONG tvOverridesAtLoad() { return overridesAtLoad; }

extern "C" __declspec(dllexport) HRESULT WINAPI CreateWebViewEnvironmentWithOptionsInternal(BOOL, int, LPCWSTR,
                                                                                          IUnknown*, void*) {
  return E_NOTIMPL;
}
