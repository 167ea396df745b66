// For the programs of a fuzzing build that are not fuzzed themselves (the
// simulated system's netsh.exe) but link instrumented libraries: the hook
// counts nothing there.
extern "C" __attribute__((weak, no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {}
