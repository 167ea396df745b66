// The persisted state behind one lock: settings, the signed-in user, the
// device's key pair and the session token, the last two protected for the
// current Windows user.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "store/state.h"
#include "sys/error.h"

namespace tv::store {

class Store {
 public:
  // Reads `dir`/state.json. Never fails: anything unreadable (a link, a
  // file over 1 MiB) gives empty values, and an unreadable secret only drops
  // the token and the keys.
  static std::unique_ptr<Store> Open(const std::string& dir);

  // Callers hold the lock around every use of S and every call below.
  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  void lock() { Lock(); }
  void unlock() { Unlock(); }

  // Writes the file through a temporary one that is flushed first, so the
  // old file stays whole when anything fails; the folder and the file are
  // SYSTEM's and Administrators' alone.
  Status Save();
  // Makes a new key pair unless both halves are there, then saves.
  Status EnsureKeys();
  // Forgets everything but the language and the kill-switch setting, then
  // saves.
  Status ClearSession();

  const std::string& path() const { return path_; }

  State S;

 private:
  Store(std::string dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}

  std::mutex mu_;
  const std::string dir_;
  const std::string path_;
};

// DPAPI for the current user with the build's entropy.
Result<std::string> protect(std::string_view bytes);
Result<std::string> unprotect(std::string_view bytes);

}  // namespace tv::store
