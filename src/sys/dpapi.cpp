/*
 * Encrypts and decrypts byte strings with Windows DPAPI. Both directions check the sizes, wrap the
 * inputs as blobs without copying, call crypt32, and move the system-allocated output into a
 * string. Prompts are forbidden, so a call that would need one fails instead. Data can be
 * unprotected only with the entropy it was protected with.
 */
#include "sys/dpapi.h"

#include <cstring>

#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sys {
namespace {

using ProtectFn = int32_t(DataBlob* in, const char16_t* description, DataBlob* entropy, void* reserved,
                          void* prompt, uint32_t flags, DataBlob* out);
using UnprotectFn = int32_t(DataBlob* in, char16_t** description, DataBlob* entropy, void* reserved,
                            void* prompt, uint32_t flags, DataBlob* out);

Proc<ProtectFn> kCryptProtectData("crypt32.dll", "CryptProtectData");
Proc<UnprotectFn> kCryptUnprotectData("crypt32.dll", "CryptUnprotectData");
Proc<void*(void*)> kLocalFree("kernel32.dll", "LocalFree");

// An empty list passes as length 0, with the address of an empty buffer:
// some DPAPI implementations refuse a null address even for no bytes.
DataBlob blobOf(std::string_view bytes) {
  static uint8_t none[1];
  if (bytes.empty()) return {0, none};
  // The blob borrows the caller's bytes, which must outlive the call. The cast keeps only 32 bits,
  // so checkSize has to pass first: 2^32 + 5 bytes would be handed over as 5.
  return {static_cast<uint32_t>(bytes.size()), reinterpret_cast<uint8_t*>(const_cast<char*>(bytes.data()))};
}

// Copies the system's output and gives its buffer back.
std::string takeOutput(DataBlob& out) {
  std::string bytes;
  if (out.pbData) {
    // The copy must come before LocalFree, which ends the life of the buffer.
    bytes.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    kLocalFree(out.pbData);
  }
  return bytes;
}

// DATA_BLOB lengths are 32-bit.
Status checkSize(std::string_view data, std::string_view entropy) {
  if (data.size() > UINT32_MAX || entropy.size() > UINT32_MAX) return failSystem(ERROR_INVALID_PARAMETER);
  return {};
}

}  // namespace

Result<std::string> protectData(std::string_view data, std::string_view entropy) {
  if (auto s = checkSize(data, entropy); !s) return fail(s.error());
  DataBlob in = blobOf(data);
  DataBlob ent = blobOf(entropy);
  DataBlob out{0, nullptr};
  auto le = lastError();
  auto fn = kCryptProtectData.get();
  if (!fn(&in, nullptr, entropy.empty() ? nullptr : &ent, nullptr, nullptr, kCryptProtectUiForbidden, &out)) {
    // The code is read before takeOutput, whose LocalFree could change it.
    uint32_t code = le.get();
    takeOutput(out);
    // Zero is the system's code for success, so a failure that left no code is reported as invalid
    // data.
    return failSystem(code ? code : ERROR_INVALID_DATA);
  }
  return takeOutput(out);
}

Result<std::string> unprotectData(std::string_view blob, std::string_view entropy) {
  if (auto s = checkSize(blob, entropy); !s) return fail(s.error());
  DataBlob in = blobOf(blob);
  DataBlob ent = blobOf(entropy);
  DataBlob out{0, nullptr};
  auto le = lastError();
  auto fn = kCryptUnprotectData.get();
  if (!fn(&in, nullptr, entropy.empty() ? nullptr : &ent, nullptr, nullptr, kCryptProtectUiForbidden, &out)) {
    uint32_t code = le.get();
    // Output left by a failed call is freed and its content dropped.
    takeOutput(out);
    return failSystem(code ? code : ERROR_INVALID_DATA);
  }
  return takeOutput(out);
}

}  // namespace tv::sys
