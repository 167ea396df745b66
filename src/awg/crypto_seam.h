// The libgcrypt calls that can fail, reached through pointers so that tests
// can make one of them fail and prove that every failure ends in a dropped
// packet or a refused setting, never in output.
#pragma once

#include <gcrypt.h>

namespace tv::awg::gcry {

struct Calls {
  gcry_error_t (*cipherOpen)(gcry_cipher_hd_t*, int, int, unsigned int) = gcry_cipher_open;
  gcry_error_t (*cipherSetkey)(gcry_cipher_hd_t, const void*, size_t) = gcry_cipher_setkey;
  gcry_error_t (*mdOpen)(gcry_md_hd_t*, int, unsigned int) = gcry_md_open;
  gcry_error_t (*mdSetkey)(gcry_md_hd_t, const void*, size_t) = gcry_md_setkey;
  gpg_error_t (*hashBuffers)(int, unsigned int, void*, const gcry_buffer_t*, int) = gcry_md_hash_buffers;
  gpg_error_t (*eccMulPoint)(int, unsigned char*, const unsigned char*, const unsigned char*) = gcry_ecc_mul_point;
};

// The calls in use; replaced only while no other thread does crypto.
Calls& calls();

}  // namespace tv::awg::gcry
