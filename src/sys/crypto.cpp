/*
 * Runs libgcrypt's start-up once per process; concurrent callers wait until it has finished.
 */
#include "sys/crypto.h"

#include <gcrypt.h>

#include <mutex>

namespace tv::sys {

void initCrypto() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace tv::sys
