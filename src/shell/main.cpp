// Entry point of tavrin.exe (the Linux program's is in src/linux_host).
#include <string>
#include <vector>

#include "shell/startup.h"
#include "sys/utf8.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(tv::utf8::fromUtf16(reinterpret_cast<const char16_t*>(argv[i])));
  return tv::shell::runProgram(args, argc > 0 ? tv::utf8::fromUtf16(reinterpret_cast<const char16_t*>(argv[0]))
                                              : "tavrin.exe");
}
