// A library that imports the dependency by name, as wintun.dll and the
// WebView2 runtime import theirs.
extern "C" __declspec(dllimport) int tvSearchDependency();
extern "C" __declspec(dllexport) int tvSearchUser() { return tvSearchDependency() + 1; }
