// A library that another one imports; the search tests place it where the
// loader must not look.
extern "C" __declspec(dllexport) int tvSearchDependency() { return 7; }
