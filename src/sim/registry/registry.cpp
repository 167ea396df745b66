// advapi32.dll's registry functions over an in-memory registry.
#include "sim/gate.h"
#include "sim/registry/registry.h"

#include <cstring>
#include <map>
#include <mutex>

#include "sim/base/handles.h"
#include "sim/libraries.h"
#include "sys/seam.h"
#include "sys/text.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace registry {
namespace {

// Keys with no values are legal: a parent made along the way by createLocked is one.
struct Key {
  std::map<std::string, std::pair<std::string, Value>> values;  // lower-case name -> (name, value)
};

// The tree is kept flat: a key's place follows from its path alone, so createLocked must add the
// parents itself and deleteTree must find subkeys by prefix. One mutex guards it all.
struct Registry {
  std::mutex mu;
  std::map<std::string, Key> keys;  // lower-case full path ("hklm\\...") -> key
};

Registry& reg() {
  static Registry r;
  return r;
}

// Folds case and drops empty parts and separators at both ends.
std::string normal(std::string_view path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    // Two separators in a row, or one at the start, give j == i and add nothing: "\Soft\\App\"
    // becomes "soft\app".
    if (j > i) {
      if (!out.empty()) out += '\\';
      out += asciiLower(std::string(path.substr(i, j - i)));
    }
    i = j + 1;
  }
  return out;
}

std::string hklm(const std::string& path) { return normal("hklm\\" + path); }

// The caller holds reg().mu, which is not recursive. For "hklm\a\b" the loop makes "hklm" and
// "hklm\a", and the last line the key itself; operator[] leaves the values of a key that already
// exists alone.
void createLocked(const std::string& full) {
  for (size_t i = full.find('\\'); i != std::string::npos; i = full.find('\\', i + 1)) reg().keys[full.substr(0, i)];
  reg().keys[full];
}

std::vector<uint8_t> utf16Bytes(const std::u16string& s) {
  std::vector<uint8_t> out((s.size()) * 2);
  std::memcpy(out.data(), s.data(), out.size());
  return out;
}

}  // namespace

void createKey(const std::string& path) {
  std::lock_guard lock(reg().mu);
  createLocked(hklm(path));
}

bool keyExists(const std::string& path) {
  std::lock_guard lock(reg().mu);
  return reg().keys.contains(hklm(path));
}

bool deleteTree(const std::string& path) {
  std::string full = hklm(path);
  std::lock_guard lock(reg().mu);
  // The added separator keeps siblings out: deleting "hklm\app" removes "hklm\app\x" but not
  // "hklm\apple".
  bool found = std::erase_if(reg().keys, [&](const auto& kv) {
                 return kv.first == full || kv.first.starts_with(full + "\\");
               }) > 0;
  return found;
}

void setValue(const std::string& path, const std::string& name, Value value) {
  std::string full = hklm(path);
  std::lock_guard lock(reg().mu);
  createLocked(full);
  // A name that differs only in case replaces the entry along with its stored spelling.
  reg().keys[full].values[asciiLower(name)] = {name, std::move(value)};
}

void setString(const std::string& path, const std::string& name, const std::string& text) {
  // The terminator is stored as part of the data, so "ab" takes 6 bytes.
  setValue(path, name, Value{kRegSz, utf16Bytes(utf8::toUtf16(text) + u'\0')});
}

void setMultiString(const std::string& path, const std::string& name, const std::vector<std::string>& texts) {
  std::u16string all;
  for (const auto& t : texts) all += utf8::toUtf16(t) + u'\0';
  // The second terminator ends the list: {"a", "b"} is stored as a, 0, b, 0, 0, which is 10 bytes,
  // and an empty list as a single 0 of 2 bytes.
  all += u'\0';
  setValue(path, name, Value{kRegMultiSz, utf16Bytes(all)});
}

std::optional<Value> value(const std::string& path, const std::string& name) {
  std::lock_guard lock(reg().mu);
  auto k = reg().keys.find(hklm(path));
  if (k == reg().keys.end()) return std::nullopt;
  auto v = k->second.values.find(asciiLower(name));
  if (v == k->second.values.end()) return std::nullopt;
  return v->second.second;
}

std::optional<std::string> stringValue(const std::string& path, const std::string& name) {
  auto v = value(path, name);
  if (!v || v->type != kRegSz) return std::nullopt;
  // A trailing odd byte is dropped by the division, and the loop below strips every terminator at
  // the end, so data without one reads the same.
  std::u16string s(v->data.size() / 2, u'\0');
  std::memcpy(s.data(), v->data.data(), s.size() * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return utf8::fromUtf16(s);
}

void reset() {
  std::lock_guard lock(reg().mu);
  reg().keys.clear();
}

}  // namespace registry

namespace {

using registry::reg;

constexpr uint32_t kKeyQueryValue = 0x1;
constexpr uint32_t kKeySetValue = 0x2;

// Holds a path rather than a pointer to the key, so the key can be deleted or made again while the
// handle is open; regQueryValueExW and regSetValueExW look it up on each call.
struct KeyObject : KernelObject {
  std::string path;  // normal full path
  uint32_t access = 0;
};

// The predefined roots: 0x80000000 and up, sign-extended on 64-bit Windows.
std::optional<std::string> rootName(void* h) {
  // The upper half must be all ones: 0xFFFFFFFF80000002 gives "hklm", while 0x80000002 without the
  // sign extension is not taken as a root.
  auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
  if ((v >> 32) != 0xFFFFFFFF) return std::nullopt;
  switch (static_cast<uint32_t>(v)) {
    case 0x80000000: return "hkcr";
    case 0x80000001: return "hkcu";
    case 0x80000002: return "hklm";
    case 0x80000003: return "hku";
    default: return std::nullopt;
  }
}

// The full path a handle names, with the access it was opened for.
std::optional<std::pair<std::string, uint32_t>> keyOf(void* h) {
  if (auto root = rootName(h)) return std::pair{*root, kKeyQueryValue | kKeySetValue};
  auto k = lookupHandle<KeyObject>(h);
  if (!k) return std::nullopt;
  return std::pair{k->path, k->access};
}

int32_t regOpenKeyExW(void* parent, const char16_t* subKey, uint32_t /*options*/, uint32_t sam, void** result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = keyOf(parent);
  if (!base) return ERROR_INVALID_HANDLE;
  // A null or empty subKey opens the parent key again, under the access asked for here.
  std::string full = registry::normal(base->first + "\\" + (subKey ? utf8::fromUtf16(subKey) : ""));
  {
    std::lock_guard lock(reg().mu);
    // A bare root has no separator and opens even before a key has been created under it.
    if (!reg().keys.contains(full) && full.find('\\') != std::string::npos) return ERROR_FILE_NOT_FOUND;
  }
  auto k = std::make_shared<KeyObject>();
  k->path = full;
  k->access = sam;
  *result = addHandle(std::move(k));
  return ERROR_SUCCESS;
}

int32_t regQueryValueExW(void* key, const char16_t* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                         uint32_t* size) {
  if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
  auto k = keyOf(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->second & kKeyQueryValue)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(reg().mu);
  auto node = reg().keys.find(k->first);
  if (node == reg().keys.end()) return ERROR_FILE_NOT_FOUND;  // deleted while open
  auto v = node->second.values.find(asciiLower(name ? utf8::fromUtf16(name) : ""));
  if (v == node->second.values.end()) return ERROR_FILE_NOT_FOUND;
  const registry::Value& val = v->second.second;
  if (type) *type = val.type;
  uint32_t needed = static_cast<uint32_t>(val.data.size());
  if (!size) return ERROR_SUCCESS;
  if (!data) {
    *size = needed;
    return ERROR_SUCCESS;
  }
  // The type has already been written here, and size tells the caller how much to allocate for the
  // next try.
  if (*size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, val.data.data(), needed);  // an empty value has no bytes to copy from
  *size = needed;
  return ERROR_SUCCESS;
}

int32_t regSetValueExW(void* key, const char16_t* name, uint32_t /*reserved*/, uint32_t type, const uint8_t* data,
                       uint32_t size) {
  auto k = keyOf(key);
  if (!k) return ERROR_INVALID_HANDLE;
  if (!(k->second & kKeySetValue)) return ERROR_ACCESS_DENIED;
  if (size && !data) return ERROR_INVALID_PARAMETER;
  std::string n = name ? utf8::fromUtf16(name) : "";
  std::lock_guard lock(reg().mu);
  auto node = reg().keys.find(k->first);
  // Unlike setValue, this does not create a missing key.
  if (node == reg().keys.end()) return ERROR_FILE_NOT_FOUND;
  node->second.values[asciiLower(n)] = {n, registry::Value{type, std::vector<uint8_t>(data, data + size)}};
  return ERROR_SUCCESS;
}

int32_t regCloseKey(void* key) {
  if (rootName(key)) return ERROR_SUCCESS;
  // The typed lookup comes first, so a handle to another kind of object is refused and stays open.
  if (!lookupHandle<KeyObject>(key) || !removeHandle(key)) return ERROR_INVALID_HANDLE;
  return ERROR_SUCCESS;
}

}  // namespace

void installRegistry() {
  // These go under the same DLL name that installAdvapi32 fills, through addProcs where that
  // function calls installProcs.
  addProcs("advapi32.dll", {
                               entry<"RegOpenKeyExW", &regOpenKeyExW>(),
                               entry<"RegQueryValueExW", &regQueryValueExW>(),
                               entry<"RegSetValueExW", &regSetValueExW>(),
                               entry<"RegCloseKey", &regCloseKey>(),
                           });
}

}  // namespace tv::sim
