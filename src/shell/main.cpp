// Entry point of tavrin.exe and of the Linux program.
#include <string>
#include <vector>

#include "shell/startup.h"
#include "sys/utf8.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(tv::utf8::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  return tv::shell::runProgram(args, argc > 0 ? tv::utf8::fromUtf16(reinterpret_cast<const char16_t*>(argv[0]))
                                              : "tavrin.exe");
}
#else
#include "sim/netstack.h"

int main(int argc, char** argv) {
  tv::sim::net::seedFromHost();  // the simulated stack shows this namespace's real interfaces
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tv::shell::runProgram(args, argc > 0 ? argv[0] : "tavrin");
}
#endif
