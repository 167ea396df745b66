// state.json as the program finds it at start: the first byte picks what the
// rest is. 0: the file itself. 1: the plain text inside the protected secret,
// sealed for the current user and put in an otherwise valid file, so that the
// secrets' decoder is reached past DPAPI. Whatever opens must save and open
// again to the same state: nothing read is lost or changed by a save.
//
// The simulated user's DPAPI key is fixed, so the corpus's protected blobs
// open. TV_FUZZ_SEED_OUT=file keeps the state file of a mode-1 input there
// (how the corpus's files with a secret were made).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/sim_root.h"
#include "store/statefile.h"
#include "store/store.h"
#include "sys/base64.h"

using namespace tv;
namespace fs = std::filesystem;

namespace {

struct Fixture {
  std::string dir;
  Fixture() {
    const std::string& root = fuzz::simRoot();
    dir = root + "/Tavrin";
    // The first use makes the user's key file; its bytes are then fixed.
    if (!store::protect("x")) std::abort();
    for (const auto& e : fs::directory_iterator(root + "/dpapi")) {
      std::ofstream key(e.path(), std::ios::binary | std::ios::trunc);
      key << std::string(32, '\x5a');
    }
  }
  void write(const std::string& text) const {
    fs::create_directories(dir);
    std::ofstream(dir + "/state.json", std::ios::binary | std::ios::trunc) << text;
  }
};

bool same(const store::State& a, const store::State& b) {
  return a.Token == b.Token && a.PrivateKey == b.PrivateKey && a.PublicKey == b.PublicKey &&
         a.UserName == b.UserName && a.DeviceID == b.DeviceID && a.Country == b.Country && a.Lang == b.Lang &&
         a.KillSwitch == b.KillSwitch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture f;
  if (size == 0) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    f.write(rest);
  } else {
    auto sealed = store::protect(rest);
    if (!sealed) std::abort();
    store::State s;
    s.PublicKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
    s.UserName = "Ann";
    s.Lang = "en";
    s.SecretBlob = base64::encode(*sealed);
    f.write(store::encodeState(s));
    if (const char* out = std::getenv("TV_FUZZ_SEED_OUT"))
      std::ofstream(out, std::ios::binary) << '\0' << store::encodeState(s);
  }
  auto first = store::Store::Open(f.dir);
  store::State read = first->S;
  if (auto st = first->Save(); !st) return 0;  // a save may fail; it never half-writes (tested elsewhere)
  auto again = store::Store::Open(f.dir);
  if (!same(read, again->S)) __builtin_trap();
  return 0;
}
