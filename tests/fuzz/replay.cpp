// Runs a fuzz target over files instead of under libFuzzer: every file of
// each folder (or each file) named on the command line, once. A folder that
// does not exist holds nothing yet. A crash ends the process, as it would
// under the fuzzer; the name of the file being run is printed first.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

bool runFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    return false;
  }
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::fprintf(stderr, "running %s\n", p.c_str());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  size_t ran = 0;
  for (int i = 1; i < argc; i++) {
    fs::path arg(argv[i]);
    if (fs::is_regular_file(arg)) {
      if (!runFile(arg)) return 1;
      ran++;
      continue;
    }
    if (!fs::is_directory(arg)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(arg))
      if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      if (!runFile(f)) return 1;
      ran++;
    }
  }
  std::printf("%zu inputs replayed\n", ran);
  return ran ? 0 : 1;  // a target without a corpus is a mistake
}
