/*
 * Reads JSON answers into the API's records by tables of key names and readers. Each decoder
 * parses the body into a tree and gives readObject a table; the readers hold references to the
 * target fields and write them as the keys are met, nested objects going through readObject again.
 * The first reader to return false ends the walk, and that false reaches the caller. Fields read
 * before it stay written, so a result is usable only after true.
 */
#include "api/decode.h"

#include <functional>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>

#include "sys/text.h"
#include "sys/utf8.h"

namespace tv::api {
namespace {

// Input order is kept so that of two keys naming one field the later wins.
using J = nlohmann::ordered_json;

// The reader refers to the caller's variables, so a table must not outlive the call it is built
// for.
struct Field {
  std::string_view name;
  std::function<bool(const J&)> read;  // never called with null
};

// An exact name is preferred to one that differs in case. The pointer leads into the caller's list
// and is valid only while that list lives.
const Field* match(std::initializer_list<Field> fields, std::string_view key) {
  for (const Field& f : fields)
    if (f.name == key) return &f;
  for (const Field& f : fields)
    if (equalFold(f.name, key)) return &f;
  return nullptr;
}

// An object (or null) read field by field.
bool readObject(const J& v, std::initializer_list<Field> fields) {
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Field* f = match(fields, it.key());
    // Skipping null keeps what an earlier spelling of the key set: {"name":"a","NAME":null} leaves
    // "a".
    if (!f || it.value().is_null()) continue;
    if (!f->read(it.value())) return false;
  }
  return true;
}

auto str(std::string& out) {
  return [&out](const J& v) {
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
  };
}

auto boolean(bool& out) {
  return [&out](const J& v) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
  };
}

auto int64(int64_t& out) {
  return [&out](const J& v) {
    // The parser stores non-negative integers as unsigned, so they need their own range check:
    // 9223372036854775808 is refused instead of turning negative.
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
      out = static_cast<int64_t>(u);
      return true;
    }
    // Negative integers pass here. Fractions and exponent forms such as 5.0 or 1e3 are floats to
    // the parser and are refused, as are integers too big for 64 bits.
    if (!v.is_number_integer()) return false;
    out = v.get<int64_t>();
    return true;
  };
}

bool readCountry(const J& v, Country& c) {
  return readObject(v, {{"code", str(c.Code)},
                        {"name", str(c.Name)},
                        {"available", boolean(c.Available)},
                        {"allowed", boolean(c.Allowed)}});
}

// Fills a fresh record and assigns it only when every field was readable, so a failure leaves
// `out` as it was. An empty object still sets the optional, while null never gets here and leaves
// it empty.
bool readSubscription(const J& v, std::optional<Subscription>& out) {
  Subscription s;
  if (!readObject(v, {{"plan_name", str(s.PlanName)},
                      {"ends_at", int64(s.EndsAt)},
                      {"quota_bytes", int64(s.QuotaBytes)},
                      {"used_bytes", int64(s.UsedBytes)},
                      {"max_devices", int64(s.MaxDevices)}}))
    return false;
  out = s;
  return true;
}

// Works like readSubscription. Values are checked only for fitting int64_t, so any tighter range
// is up to the user of the record.
bool readObfuscation(const J& v, std::optional<Obfuscation>& out) {
  Obfuscation o;
  if (!readObject(v, {{"Jc", int64(o.Jc)},
                      {"Jmin", int64(o.Jmin)},
                      {"Jmax", int64(o.Jmax)},
                      {"S1", int64(o.S1)},
                      {"S2", int64(o.S2)},
                      {"H1", int64(o.H1)},
                      {"H2", int64(o.H2)},
                      {"H3", int64(o.H3)},
                      {"H4", int64(o.H4)}}))
    return false;
  out = o;
  return true;
}

bool parseBody(std::string_view body, J& out) {
  // The parser rejects invalid UTF-8, so without this step one bad byte in a name would make the
  // whole answer unreadable.
  std::string text = utf8::sanitize(body);
  out = J::parse(text, nullptr, /*allow_exceptions=*/false);
  return !out.is_discarded();
}

}  // namespace

bool decodeAuth(std::string_view body, AuthResult& out) {
  J v;
  if (!parseBody(body, v)) return false;
  return readObject(v, {{"token", str(out.Token)},
                        {"user", [&](const J& u) { return readObject(u, {{"name", str(out.UserName)}}); }}});
}

bool decodeMe(std::string_view body, Me& out) {
  J v;
  if (!parseBody(body, v)) return false;
  return readObject(
      v, {{"user", [&](const J& u) { return readObject(u, {{"name", str(out.User.Name)}}); }},
          {"access",
           [&](const J& a) {
             return readObject(a, {{"allowed", boolean(out.Access.Allowed)},
                                   {"reason", str(out.Access.Reason)},
                                   {"message", str(out.Access.Message)}});
           }},
          {"subscription", [&](const J& s) { return readSubscription(s, out.Subscription); }}});
}

bool decodeServers(std::string_view body, std::vector<Country>& out) {
  J v;
  if (!parseBody(body, v)) return false;
  return readObject(v, {{"countries", [&](const J& list) {
                           // Builds the list aside so that one bad item leaves `out` untouched. A
                           // null item is accepted, because readObject takes null as an empty
                           // object, and yields a Country with default values.
                           if (!list.is_array()) return false;
                           std::vector<Country> countries;
                           countries.reserve(list.size());
                           for (const J& item : list) {
                             Country c;
                             if (!readCountry(item, c)) return false;
                             countries.push_back(std::move(c));
                           }
                           out = std::move(countries);
                           return true;
                         }}});
}

// Missing keys are no failure here; Client::Connect checks for the ones it cannot do without.
bool decodeConnect(std::string_view body, ConnectInfo& out) {
  J v;
  if (!parseBody(body, v)) return false;
  auto& d = out.Device;
  auto& s = out.Server;
  return readObject(
      v, {{"device", [&](const J& x) { return readObject(x, {{"id", int64(d.ID)}, {"address", str(d.Address)}}); }},
          {"server", [&](const J& x) {
             return readObject(x, {{"dns", str(s.DNS)},
                                   {"mtu", int64(s.MTU)},
                                   {"public_key", str(s.PublicKey)},
                                   {"endpoint", str(s.Endpoint)},
                                   {"obfuscation", [&](const J& o) { return readObfuscation(o, s.Obfuscation); }}});
           }}});
}

void decodeErrorAnswer(std::string_view body, std::string& message, std::string& reason) {
  J v;
  // An HTML error page, for example, ends here with both texts empty, and the error then reads as
  // its HTTP status.
  if (!parseBody(body, v) || !v.is_object()) return;
  // Fields of the wrong type are skipped; the others still count.
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) continue;
    if (equalFold(it.key(), "error")) message = it.value().get<std::string>();
    else if (equalFold(it.key(), "reason")) reason = it.value().get<std::string>();
  }
}

}  // namespace tv::api
