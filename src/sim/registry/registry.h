// The simulated registry: keys under the predefined roots with string and
// multi-string values (any other type is kept as bytes). Key paths and
// value names compare without regard to ASCII case, as Windows compares them.
// Paths are relative to HKEY_LOCAL_MACHINE here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::sim::registry {

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegMultiSz = 7;

struct Value {
  uint32_t type = 0;
  std::vector<uint8_t> data;  // as RegQueryValueExW returns it
};

// Creates the key and its missing parents.
void createKey(const std::string& path);
bool keyExists(const std::string& path);
// Removes the key with its subkeys; false when it did not exist.
bool deleteTree(const std::string& path);
// Create the key when needed.
void setValue(const std::string& path, const std::string& name, Value value);
void setString(const std::string& path, const std::string& name, const std::string& text);
void setMultiString(const std::string& path, const std::string& name, const std::vector<std::string>& texts);
std::optional<Value> value(const std::string& path, const std::string& name);
// The value as text when it is a REG_SZ.
std::optional<std::string> stringValue(const std::string& path, const std::string& name);

// Forgets every key (between tests).
void reset();

}  // namespace tv::sim::registry
