// oleaut32.dll: BSTRs. A BSTR is the text after a four-byte byte count, with
// a terminator after it; the block is the simulation's own, so a text that
// SysAllocString did not make, or one already freed, is told apart.
#include <cstring>
#include <string_view>

#include "sim/base/com.h"
#include "sim/base/memory.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sys/seam.h"

namespace tv::sim {
namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

char16_t* blockOf(const char16_t* bstr) {
  return reinterpret_cast<char16_t*>(const_cast<char*>(reinterpret_cast<const char*>(bstr) - kPrefix));
}

// NULL in gives NULL out; so does a failed allocation.
char16_t* sysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  std::u16string_view t(text);
  auto bytes = static_cast<uint32_t>(t.size() * sizeof(char16_t));
  auto* block = static_cast<char*>(allocate(Heap::Bstr, kPrefix + bytes + sizeof(char16_t)));
  if (!block) return nullptr;
  std::memcpy(block, &bytes, kPrefix);
  if (bytes) std::memcpy(block + kPrefix, t.data(), bytes);  // the terminator is already zero
  return reinterpret_cast<char16_t*>(block + kPrefix);
}

// NULL is allowed; anything that is not a live BSTR is left alone.
void sysFreeString(char16_t* bstr) {
  if (bstr) release(Heap::Bstr, blockOf(bstr));
}

uint32_t sysStringLen(const char16_t* bstr) {
  auto t = bstrText(bstr);
  return t ? static_cast<uint32_t>(t->size()) : 0;
}

}  // namespace

std::optional<std::u16string> bstrText(const char16_t* bstr) {
  if (!bstr || !holds(Heap::Bstr, blockOf(bstr))) return std::nullopt;
  uint32_t bytes;
  std::memcpy(&bytes, blockOf(bstr), kPrefix);
  return std::u16string(bstr, bytes / sizeof(char16_t));
}

void installOleaut32() {
  installProcs("oleaut32.dll", {
                                   entry<"SysAllocString", &sysAllocString>(),
                                   entry<"SysFreeString", &sysFreeString>(),
                                   entry<"SysStringLen", &sysStringLen>(),
                               });
}

}  // namespace tv::sim
