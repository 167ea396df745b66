// crypt32.dll: CryptProtectData and CryptUnprotectData over the per-user
// key model.
#include <cstring>

#include "sim/gate.h"
#include "sim/security/dpapi_model.h"
#include "sim/base/lasterror.h"
#include "sim/libraries.h"
#include "sim/base/memory.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using sys::DataBlob;

// An empty blob may have a null pointer; a null blob itself is refused, which is why the callers
// test the optional entropy before asking.
bool validBlob(const DataBlob* b) { return b && (b->cbData == 0 || b->pbData); }

std::string_view bytesOf(const DataBlob* b) {
  // Absent and empty entropy both become an empty view, so they seal and open alike.
  if (!b || b->cbData == 0) return {};
  return {reinterpret_cast<const char*>(b->pbData), b->cbData};
}

// The output goes into a block the caller gives back with LocalFree.
bool deliver(std::string_view bytes, DataBlob* out) {
  // An empty result still needs a block: a null from allocate is reported as out of memory
  // whatever the size. The output blob is written only once the block exists.
  auto* p = static_cast<uint8_t*>(allocate(Heap::Local, bytes.size()));
  if (!p) {
    setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  out->cbData = static_cast<uint32_t>(bytes.size());
  out->pbData = p;
  return true;
}

int32_t cryptProtectData(DataBlob* in, const char16_t* description, DataBlob* entropy, void* reserved,
                         void* /*prompt*/, uint32_t flags, DataBlob* out) {
  if (!validBlob(in) || !out || reserved || (entropy && !validBlob(entropy))) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view desc = description ? std::u16string_view(description) : std::u16string_view();
  auto blob = dpapi::seal(desc, bytesOf(in), bytesOf(entropy), (flags & sys::kCryptProtectLocalMachine) != 0);
  if (!blob) {
    // An error without a system code becomes ERROR_INVALID_DATA, so a failed call does not leave 0
    // as its last error.
    setLastError(blob.error().systemCode() ? blob.error().systemCode() : ERROR_INVALID_DATA);
    return 0;
  }
  // cbData has 32 bits, so deliver would cut a larger size short.
  if (blob->size() > UINT32_MAX) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return deliver(*blob, out) ? 1 : 0;
}

int32_t cryptUnprotectData(DataBlob* in, char16_t** description, DataBlob* entropy, void* reserved,
                           void* /*prompt*/, uint32_t /*flags*/, DataBlob* out) {
  // Cleared before the checks, so the caller finds null here after every failure.
  if (description) *description = nullptr;
  if (!validBlob(in) || !out || reserved || (entropy && !validBlob(entropy))) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto opened = dpapi::open(bytesOf(in), bytesOf(entropy));
  if (!opened) {
    setLastError(opened.error().systemCode() ? opened.error().systemCode() : ERROR_INVALID_DATA);
    return 0;
  }
  // The text is taken first and given back if the data cannot be delivered, so a failed call
  // leaves nothing for the caller to free.
  if (description) {
    *description = allocateText(Heap::Local, opened->description);
    if (!*description) {
      setLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  }
  if (!deliver(opened->data, out)) {
    if (description) {
      release(Heap::Local, *description);
      *description = nullptr;
    }
    return 0;
  }
  return 1;
}

}  // namespace

void installCrypt32() {
  installProcs("crypt32.dll", {
                                  entry<"CryptProtectData", &cryptProtectData>(),
                                  entry<"CryptUnprotectData", &cryptUnprotectData>(),
                              });
}

}  // namespace tv::sim
