/*
 * Loads, changes and saves the persisted state. Open reads the file into S and unpacks SecretBlob
 * through base64, DPAPI and decodeSecrets; Save runs the same chain in reverse on a copy.
 * EnsureKeys and ClearSession change S in memory and then call Save.
 */
#include "store/store.h"

#include "store/fileio.h"
#include "store/keys.h"
#include "store/statefile.h"
#include "sys/base64.h"
#include "sys/dpapi.h"

#ifndef TAVRIN_DPAPI_ENTROPY
#error "TAVRIN_DPAPI_ENTROPY must be defined by the build"
#endif

namespace tv::store {
namespace {

// Unprotecting needs the same entropy as protecting, so a build with another value loses the saved
// token and keys.
constexpr std::string_view kEntropy = TAVRIN_DPAPI_ENTROPY;
constexpr const char* kFileName = "state.json";

}  // namespace

Result<std::string> protect(std::string_view bytes) { return sys::protectData(bytes, kEntropy); }
Result<std::string> unprotect(std::string_view bytes) { return sys::unprotectData(bytes, kEntropy); }

std::unique_ptr<Store> Store::Open(const std::string& dir) {
  std::unique_ptr<Store> st(new Store(joinPath(dir, kFileName)));
  auto text = readFile(st->path_);
  if (!text) return st;
  if (!decodeState(*text, st->S)) return st;
  State& s = st->S;
  if (!s.SecretBlob.empty()) {
    auto raw = base64::decode(s.SecretBlob);
    auto plain = raw ? unprotect(*raw) : Result<std::string>(fail("secret is not base64"));
    std::string token, key;
    if (plain && decodeSecrets(*plain, token, key)) {
      s.Token = std::move(token);
      s.PrivateKey = std::move(key);
    }
  }
  // A public key without its private half is useless; clearing it makes EnsureKeys generate a
  // fresh pair.
  if (s.PrivateKey.empty()) s.PublicKey.clear();
  return st;
}

Status Store::Save() {
  State copy = S;
  // Sealing comes before any disk access, so a DPAPI failure leaves the files untouched.
  auto sealed = protect(encodeSecrets(copy.Token, copy.PrivateKey));
  if (!sealed) return fail(sealed.error());
  copy.SecretBlob = base64::encode(*sealed);
  std::string text = encodeState(copy);
  if (auto s = makeDirs(dirName(path_)); !s) return s;
  // The temporary file sits in the same directory, so the rename stays on one volume.
  std::string tmp = path_ + ".tmp";
  if (auto s = writeFileFlushed(tmp, text); !s) return s;
  return renameReplacing(tmp, path_);
}

Status Store::EnsureKeys() {
  if (!S.PrivateKey.empty() && !S.PublicKey.empty()) return {};
  auto kp = generateKeyPair();
  if (!kp) return fail(kp.error());
  S.PrivateKey = std::move(kp->privateKey);
  S.PublicKey = std::move(kp->publicKey);
  return Save();
}

Status Store::ClearSession() {
  // The key pair is dropped too, so the next EnsureKeys makes a new one.
  State kept;
  kept.Lang = std::move(S.Lang);
  kept.KillSwitch = S.KillSwitch;
  S = std::move(kept);
  return Save();
}

}  // namespace tv::store
