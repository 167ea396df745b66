/*
 * Converts State and the secrets to JSON text and back. Writing is done by hand for a fixed
 * layout, while reading goes through parse and then forEachField, which maps each key to an index
 * for the caller's callback. encodeState does not write Token or PrivateKey; they travel through
 * encodeSecrets, whose text the caller must protect and place in SecretBlob first. Both decoders
 * fill local values, so a failure halfway never leaves a partial result in the outputs.
 */
#include "store/statefile.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "sys/jsonstr.h"
#include "sys/text.h"
#include "sys/utf8.h"

namespace tv::store {
namespace {

using J = nlohmann::ordered_json;

// Keys match exactly, else without regard to case; null leaves the field.
template <class F>
bool forEachField(const J& v, std::initializer_list<std::string_view> names, F&& set) {
  // A top-level null counts as an object without fields, so decodeState accepts it and yields an
  // empty state.
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    int found = -1, i = 0;
    for (auto n : names) {
      if (n == it.key()) {
        found = i;
        break;
      }
      // The first match without regard to case is only remembered, as an exact one may follow in
      // the list. If a file holds both "lang" and "LANG", both reach the callback and the later
      // one stands.
      if (found < 0 && equalFold(n, it.key())) found = i;
      ++i;
    }
    // Unknown keys are skipped, not refused.
    if (found < 0 || it.value().is_null()) continue;
    if (!set(found, it.value())) return false;
  }
  return true;
}

bool readString(const J& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool parse(std::string_view text, J& out) {
  // The last argument turns exceptions off: a syntax error, empty text included, gives a discarded
  // value instead.
  out = J::parse(utf8::sanitize(text), nullptr, false);
  return !out.is_discarded();
}

void member(std::string& out, bool& first, std::string_view key) {
  // The comma goes before each member but the first, so omitted fields leave no stray one.
  out += first ? "\n  " : ",\n  ";
  first = false;
  json::appendString(out, key);
  out += ": ";
}

}  // namespace

std::string encodeState(const State& s) {
  std::string out = "{";
  bool first = true;
  auto text = [&](std::string_view key, const std::string& v) {
    if (v.empty()) return;
    member(out, first, key);
    json::appendString(out, v);
  };
  text("public_key", s.PublicKey);
  text("user_name", s.UserName);
  if (s.DeviceID != 0) {
    member(out, first, "device_id");
    out += std::to_string(s.DeviceID);
  }
  text("country", s.Country);
  text("lang", s.Lang);
  // This tests presence, not the value: a stored false is written and stays distinct from a
  // setting never made.
  if (s.KillSwitch) {
    member(out, first, "kill_switch");
    out += *s.KillSwitch ? "true" : "false";
  }
  text("secret", s.SecretBlob);
  // With no members the text is just "{}".
  out += first ? "}" : "\n}";
  return out;
}

bool decodeState(std::string_view text, State& out) {
  State s;
  J v;
  bool ok = parse(text, v) && forEachField(v,
                                           {"public_key", "user_name", "device_id", "country", "lang",
                                            "kill_switch", "secret"},
                                           [&](int field, const J& x) {
                                             switch (field) {
                                               case 0: return readString(x, s.PublicKey);
                                               case 1: return readString(x, s.UserName);
                                               case 2:
                                                 // The parser stores non-negative integers as
                                                 // unsigned, so they need their own range check:
                                                 // 9223372036854775808 is refused here, where the
                                                 // conversion below would turn it negative. Negative
                                                 // integers take the other branch; fractions such as
                                                 // 1.5 are refused.
                                                 if (x.is_number_unsigned()) {
                                                   if (x.get<uint64_t>() >
                                                       uint64_t(std::numeric_limits<int64_t>::max()))
                                                     return false;
                                                 } else if (!x.is_number_integer()) {
                                                   return false;
                                                 }
                                                 s.DeviceID = x.get<int64_t>();
                                                 return true;
                                               case 3: return readString(x, s.Country);
                                               case 4: return readString(x, s.Lang);
                                               case 5:
                                                 if (!x.is_boolean()) return false;
                                                 s.KillSwitch = x.get<bool>();
                                                 return true;
                                               default: return readString(x, s.SecretBlob);
                                             }
                                           });
  // One field of the wrong type rejects the whole text, along with the fields already read.
  out = ok ? std::move(s) : State{};
  return ok;
}

std::string encodeSecrets(const std::string& token, const std::string& privateKey) {
  std::string out = "{\"t\":";
  json::appendString(out, token);
  out += ",\"k\":";
  json::appendString(out, privateKey);
  out += '}';
  return out;
}

bool decodeSecrets(std::string_view text, std::string& token, std::string& privateKey) {
  J v;
  std::string t, k;
  // Unlike decodeState, a bare null is refused here. A missing key is not an error: {"t":"x"}
  // succeeds with an empty private key.
  if (!parse(text, v) || !v.is_object()) return false;
  bool ok = forEachField(v, {"t", "k"}, [&](int field, const J& x) { return readString(x, field == 0 ? t : k); });
  if (!ok) return false;
  token = std::move(t);
  privateKey = std::move(k);
  return true;
}

}  // namespace tv::store
