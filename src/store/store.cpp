#include "store/store.h"

#include "store/keys.h"
#include "store/statefile.h"
#include "sys/base64.h"
#include "sys/admin_files.h"
#include "sys/dpapi.h"
#include "sys/log.h"
#include "sys/paths.h"
#include "sys/winerror.h"

#ifndef TAVRIN_DPAPI_ENTROPY
#error "TAVRIN_DPAPI_ENTROPY must be defined by the build"
#endif

namespace tv::store {
namespace {

constexpr std::string_view kEntropy = TAVRIN_DPAPI_ENTROPY;
constexpr std::string_view kFileName = "state.json";
constexpr std::string_view kEntries[] = {"state.json", "state.json.tmp"};
// A state file is a few hundred bytes; anything near this is not one, and
// is not read into memory.
constexpr uint64_t kMaxFileBytes = 1 << 20;

}  // namespace

Result<std::string> protect(std::string_view bytes) { return sys::protectData(bytes, kEntropy); }
Result<std::string> unprotect(std::string_view bytes) { return sys::unprotectData(bytes, kEntropy); }

std::unique_ptr<Store> Store::Open(const std::string& dir) {
  std::unique_ptr<Store> st(new Store(dir, sys::joinPath(dir, kFileName)));
  auto text = sys::adminfiles::readBounded(st->path_, kMaxFileBytes);
  if (!text) {
    // A file that is there and cannot be read signs the user out: the log
    // says why. None is the first start (the folder is made before).
    if (text.error().systemCode() != ERROR_FILE_NOT_FOUND) log::printf("state file: %v", text.error());
    return st;
  }
  if (!decodeState(*text, st->S)) {
    log::line("state file: not a state, ignored");
    return st;
  }
  State& s = st->S;
  if (!s.SecretBlob.empty()) {
    auto raw = base64::decode(s.SecretBlob);
    auto plain = raw ? unprotect(*raw) : Result<std::string>(fail("secret is not base64"));
    std::string token, key;
    if (plain && decodeSecrets(*plain, token, key)) {
      s.Token = std::move(token);
      s.PrivateKey = std::move(key);
    } else if (!plain) {
      log::printf("state file: the session and the keys cannot be unprotected: %v", plain.error());
    } else {
      log::line("state file: the session and the keys are damaged");
    }
  }
  if (s.PrivateKey.empty()) s.PublicKey.clear();
  return st;
}

Status Store::Save() {
  State copy = S;
  auto sealed = protect(encodeSecrets(copy.Token, copy.PrivateKey));
  if (!sealed) return fail(sealed.error());
  copy.SecretBlob = base64::encode(*sealed);
  std::string text = encodeState(copy);
  // Only SYSTEM and Administrators can open the folder and what is written in
  // it, and no link in it is followed.
  auto notes = sys::adminfiles::secureFolder(dir_, kEntries, {});
  if (!notes) return fail(notes.error());
  for (const auto& n : *notes) log::line(n);
  std::string tmp = path_ + ".tmp";
  if (auto s = sys::adminfiles::writeNew(tmp, text); !s) return s;
  if (auto s = sys::adminfiles::replace(tmp, path_); !s) {
    (void)sys::adminfiles::remove(tmp);  // the old file stays, whole
    return s;
  }
  return {};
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
