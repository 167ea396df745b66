/*
 * Turns the JSON data file into a checked Data value, or into an error that names the offending
 * entry. Loading reads the file and hands the document to parseData, which walks countries, plans,
 * servers and accounts in that order, because the later readers look up their references in what
 * has been stored so far. The small typed readers at the top fetch one field at a time and report
 * missing or mistyped values, and TRY_ASSIGN passes the first error up, so a failure yields no
 * partial data. A last pass over the finished value rejects duplicates.
 */
#include "backend/data.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "backend/crypto.h"
#include "sys/format.h"
#include "sys/text.h"

namespace tv::backend {
namespace {

using nlohmann::json;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Readers of one field of an object; `where` names the object in errors.
const json* field(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  // An explicit null counts as absent, so "mtu": null takes the default just like a file without
  // the key. The pointer refers into `obj` and lives no longer than it.
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

Result<std::string> text(const json& obj, std::string_view key, std::string_view where,
                         std::optional<std::string> fallback = std::nullopt) {
  const json* v = field(obj, key);
  if (!v) {
    if (fallback) return *fallback;
    return fail(strf("%s: %q is missing", where, key));
  }
  if (!v->is_string()) return fail(strf("%s: %q must be a text", where, key));
  return v->get<std::string>();
}

Result<int64_t> integer(const json& obj, std::string_view key, std::string_view where,
                        std::optional<int64_t> fallback = std::nullopt) {
  const json* v = field(obj, key);
  if (!v) {
    if (fallback) return *fallback;
    return fail(strf("%s: %q is missing", where, key));
  }
  // nlohmann::json keeps a parsed 1420 as unsigned and -5 as signed, and is_number_integer() is
  // true for both, hence two branches. An unsigned value above INT64_MAX is refused instead of
  // wrapping to a negative, and 1.0 is refused as a floating-point number.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) return v->get<int64_t>();
  return fail(strf("%s: %q must be a whole number", where, key));
}

Result<bool> flag(const json& obj, std::string_view key, std::string_view where) {
  const json* v = field(obj, key);
  if (!v) return false;
  if (!v->is_boolean()) return fail(strf("%s: %q must be true or false", where, key));
  return v->get<bool>();
}

Result<const json*> list(const json& obj, std::string_view key, std::string_view where) {
  // Static because callers keep the returned pointer after this function ends; an absent list then
  // loops zero times.
  static const json empty = json::array();
  const json* v = field(obj, key);
  if (!v) return &empty;
  if (!v->is_array()) return fail(strf("%s: %q must be a list", where, key));
  return v;
}

// Propagates the error of a Result-returning expression, else binds its value.
#define TRY_ASSIGN(lhs, expr)            \
  do {                                   \
    auto r_ = (expr);                    \
    if (!r_) return fail(r_.error());    \
    lhs = std::move(*r_);                \
  } while (0)

Result<Country> readCountry(const json& c, size_t i) {
  std::string where = strf("countries[%d]", i);
  if (!c.is_object()) return fail(where + ": must be an object");
  Country out;
  std::string code;
  TRY_ASSIGN(code, text(c, "code", where));
  // Upper case is the stored form, and lookups compare exactly: "uz" becomes "UZ" here, and plans
  // and servers convert their references the same way before searching.
  for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (code.size() != 2 || !std::isalpha(static_cast<unsigned char>(code[0])) ||
      !std::isalpha(static_cast<unsigned char>(code[1])))
    return fail(strf("%s: code %q is not a two-letter country code", where, code));
  out.code = code;
  TRY_ASSIGN(out.name, text(c, "name", where));
  return out;
}

Result<Plan> readPlan(const json& p, size_t i, const Data& data) {
  std::string where = strf("plans[%d]", i);
  if (!p.is_object()) return fail(where + ": must be an object");
  Plan out;
  TRY_ASSIGN(out.id, text(p, "id", where));
  TRY_ASSIGN(out.name, text(p, "name", where, out.id));
  const json* codes = nullptr;
  TRY_ASSIGN(codes, list(p, "countries", where));
  for (const json& c : *codes) {
    if (!c.is_string()) return fail(where + ": countries must be texts");
    std::string code = c.get<std::string>();
    for (char& ch : code) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Finds only countries already in `data`, so parseData must have read them before the first
    // plan.
    if (!data.country(code)) return fail(strf("%s: unknown country %q", where, code));
    out.countries.push_back(code);
  }
  return out;
}

Result<Obfuscation> readObfuscation(const json& o, std::string_view where) {
  if (!o.is_object()) return fail(strf("%s: obfuscation must be an object or null", where));
  // Clients read these keys without regard to case; so does the file.
  std::map<std::string, const json*> byName;
  for (auto it = o.begin(); it != o.end(); ++it) byName[lower(it.key())] = &it.value();
  Obfuscation out;
  std::pair<const char*, int64_t*> slots[] = {{"jc", &out.jc}, {"jmin", &out.jmin}, {"jmax", &out.jmax},
                                              {"s1", &out.s1}, {"s2", &out.s2},     {"h1", &out.h1},
                                              {"h2", &out.h2}, {"h3", &out.h3},     {"h4", &out.h4}};
  for (auto [name, slot] : slots) {
    auto it = byName.find(name);
    // All nine values are required once the object is present: there is no fallback to 0, and a
    // null fails the integer test too.
    if (it == byName.end() || !it->second->is_number_integer())
      return fail(strf("%s: obfuscation value %q is missing or not a whole number", where, name));
    *slot = it->second->get<int64_t>();
  }
  return out;
}

Result<Server> readServer(const json& s, size_t i, const Data& data, const std::filesystem::path& baseDir) {
  std::string where = strf("servers[%d]", i);
  if (!s.is_object()) return fail(where + ": must be an object");
  Server out;
  TRY_ASSIGN(out.id, text(s, "id", where));
  where = strf("server %q", out.id);
  TRY_ASSIGN(out.country, text(s, "country", where));
  for (char& ch : out.country) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (!data.country(out.country)) return fail(strf("%s: unknown country %q", where, out.country));
  TRY_ASSIGN(out.endpoint, text(s, "endpoint", where));
  if (out.endpoint.find(':') == std::string::npos) return fail(strf("%s: endpoint needs a port", where));
  TRY_ASSIGN(out.listen, text(s, "listen", where, std::string()));
  TRY_ASSIGN(out.publicKey, text(s, "public_key", where));
  auto pub = decodeKey(out.publicKey);
  if (!pub) return fail(strf("%s: public_key is not a base64 32-byte key", where));
  TRY_ASSIGN(out.privateKey, text(s, "private_key", where, std::string()));
  if (!out.privateKey.empty()) {
    auto priv = decodeKey(out.privateKey);
    if (!priv) return fail(strf("%s: private_key is not a base64 32-byte key", where));
    // Derives the public key again and compares raw bytes, so a pair that does not match stops the
    // load. Without an inline private key this check is skipped, even when a key file is named.
    auto derived = publicKeyOf(*priv);
    if (!derived || *derived != *pub) return fail(strf("%s: public_key does not belong to private_key", where));
  }
  std::string keyFile;
  TRY_ASSIGN(keyFile, text(s, "private_key_file", where, std::string()));
  // Joining keeps an absolute `keyFile` as it is and puts a relative one under `baseDir`: /srv/tv
  // with ../keys/a.key gives /srv/keys/a.key. Only the text is normalised; the file is not opened
  // here.
  if (!keyFile.empty()) out.privateKeyFile = (baseDir / keyFile).lexically_normal().string();
  TRY_ASSIGN(out.dns, text(s, "dns", where, std::string("1.1.1.1")));
  int64_t mtu = 0;
  TRY_ASSIGN(mtu, integer(s, "mtu", where, 1420));
  // The range is checked on the 64-bit value, so the cast to int below cannot cut off a large
  // number.
  if (mtu < 576 || mtu > 1500) return fail(strf("%s: mtu %d is outside 576 to 1500", where, mtu));
  out.mtu = static_cast<int>(mtu);
  // A missing or null entry leaves the optional empty, which differs from an object of zeros.
  if (const json* o = field(s, "obfuscation")) TRY_ASSIGN(out.obfuscation, readObfuscation(*o, where));
  TRY_ASSIGN(out.down, flag(s, "down", where));
  return out;
}

Result<SeedDevice> readDevice(const json& d, std::string_view where, const Data& data) {
  if (!d.is_object()) return fail(strf("%s: devices must be objects", where));
  SeedDevice out;
  TRY_ASSIGN(out.id, integer(d, "id", where));
  if (out.id <= 0) return fail(strf("%s: device id must be positive", where));
  TRY_ASSIGN(out.name, text(d, "name", where, std::string()));
  TRY_ASSIGN(out.publicKey, text(d, "public_key", where));
  auto key = decodeKey(out.publicKey);
  if (!key) return fail(strf("%s: device %d: public_key is not a base64 32-byte key", where, out.id));
  // Stored again in encoded form, without the white space decodeKey ignores, so that checkUnique
  // can compare keys as plain texts.
  out.publicKey = base64(*key);
  TRY_ASSIGN(out.address, text(d, "address", where, std::string()));
  TRY_ASSIGN(out.server, text(d, "server", where, std::string()));
  // An empty server is allowed; a named one must already be in `data`, which is why accounts are
  // parsed after servers.
  if (!out.server.empty() && !data.server(out.server))
    return fail(strf("%s: device %d: unknown server %q", where, out.id, out.server));
  return out;
}

bool isHashHex(std::string_view s) {
  // 64 digits are the 32 bytes of a SHA-256 digest. Upper-case digits fail, so the caller lowers
  // the text first.
  if (s.size() != 64) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  return true;
}

Result<Account> readAccount(const json& a, size_t i, const Data& data, int64_t nowMs) {
  // Accounts are named by position only: their codes never reach a message.
  std::string where = strf("accounts[%d]", i);
  if (!a.is_object()) return fail(where + ": must be an object");
  Account out;
  std::string hash, code;
  TRY_ASSIGN(hash, text(a, "code_sha256", where, std::string()));
  TRY_ASSIGN(code, text(a, "code", where, std::string()));
  // True when both are empty or both are filled, so exactly one source for the hash gets past.
  if (!hash.empty() == !code.empty()) return fail(where + ": give exactly one of \"code_sha256\" and \"code\"");
  if (!code.empty()) {
    // A code of dashes and spaces alone is not empty as text but normalises to nothing, and would
    // otherwise be stored as the hash of an empty text.
    if (normaliseCode(code).empty()) return fail(where + ": the code is empty");
    hash = sha256Hex(normaliseCode(code));
  }
  // Puts a hash given in upper case into the form sha256Hex produces, so that equal codes give
  // equal texts in checkUnique however they were supplied.
  hash = lower(hash);
  if (!isHashHex(hash)) return fail(where + ": code_sha256 must be 64 hexadecimal digits");
  out.codeHash = hash;
  TRY_ASSIGN(out.name, text(a, "name", where, std::string()));
  TRY_ASSIGN(out.plan, text(a, "plan", where, std::string()));
  // Without a plan "ends_at" is not even read and endsAtMs stays 0; with one it is mandatory.
  if (!out.plan.empty()) {
    if (!data.plan(out.plan)) return fail(strf("%s: unknown plan %q", where, out.plan));
    const json* ends = field(a, "ends_at");
    if (!ends) return fail(where + ": an account with a plan needs \"ends_at\"");
    auto at = parseTime(*ends, nowMs);
    if (!at) return fail(errorf("%s: ends_at: %w", where, at.error()));
    out.endsAtMs = *at;
  }
  TRY_ASSIGN(out.quotaBytes, integer(a, "quota_bytes", where, 0));
  TRY_ASSIGN(out.usedBytes, integer(a, "used_bytes", where, 0));
  int64_t maxDevices = 0;
  // One device is allowed when the file says nothing, unlike the 0 a bare Account starts with. The
  // upper bound keeps the later cast within int.
  TRY_ASSIGN(maxDevices, integer(a, "max_devices", where, 1));
  if (out.quotaBytes < 0 || out.usedBytes < 0 || maxDevices < 0 || maxDevices > 100000)
    return fail(where + ": quota_bytes, used_bytes and max_devices must not be negative");
  out.maxDevices = static_cast<int>(maxDevices);
  TRY_ASSIGN(out.blocked, flag(a, "blocked", where));
  const json* devices = nullptr;
  TRY_ASSIGN(devices, list(a, "devices", where));
  for (const json& d : *devices) {
    SeedDevice dev;
    TRY_ASSIGN(dev, readDevice(d, where, data));
    out.devices.push_back(std::move(dev));
  }
  return out;
}

Status checkUnique(const Data& data) {
  std::set<std::string> seen;
  for (auto& c : data.countries)
    if (!seen.insert(c.code).second) return fail(strf("country %q is listed twice", c.code));
  seen.clear();
  for (auto& p : data.plans)
    if (!seen.insert(p.id).second) return fail(strf("plan %q is listed twice", p.id));
  seen.clear();
  for (auto& s : data.servers)
    if (!seen.insert(s.id).second) return fail(strf("server %q is listed twice", s.id));
  seen.clear();
  // These two are declared outside the loop and never cleared: a device id or key must be unique
  // across all accounts, not merely within one.
  std::set<std::string> keys;
  std::set<int64_t> ids;
  for (size_t i = 0; i < data.accounts.size(); ++i) {
    if (!seen.insert(data.accounts[i].codeHash).second)
      return fail(strf("accounts[%d]: the same code as an earlier account", i));
    for (auto& d : data.accounts[i].devices) {
      if (!ids.insert(d.id).second) return fail(strf("device id %d is used twice", d.id));
      if (!keys.insert(d.publicKey).second) return fail(strf("device key %s is used twice", d.publicKey));
    }
  }
  return {};
}

}  // namespace

const Plan* Data::plan(std::string_view id) const {
  // Linear search, with null for an unknown id. The pointer refers into the vector and may go
  // stale once that vector grows.
  for (auto& p : plans)
    if (p.id == id) return &p;
  return nullptr;
}

const Country* Data::country(std::string_view code) const {
  for (auto& c : countries)
    if (c.code == code) return &c;
  return nullptr;
}

const Server* Data::server(std::string_view id) const {
  for (auto& s : servers)
    if (s.id == id) return &s;
  return nullptr;
}

std::string normaliseCode(std::string_view code) {
  std::string out;
  for (char c : code) {
    // "ab-12 cd" becomes "AB12CD". Account hashes are taken over this form, so hashes made earlier
    // depend on these rules staying the same.
    if (c == '-' || std::isspace(static_cast<unsigned char>(c))) continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Reduces a text to sign, number and unit, then adds their product to `nowMs`. "3 days ago" gives
// sign -1, 3 and "days", hence nowMs - 259,200,000; "-90m" gives nowMs - 5,400,000. An integer is
// taken as an absolute time instead, so 30 is 30 ms after the epoch, while the text "30" fails for
// lack of a unit.
Result<int64_t> parseTime(const json& value, int64_t nowMs) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_string()) return fail("a time is Unix milliseconds or a text such as \"in 30 days\"");
  const std::string original = value.get<std::string>();
  std::string s = lower(trimSpace(original));
  auto bad = [&] { return fail(strf("%q is not a time such as \"in 30 days\", \"3 days ago\" or \"+12h\"", original)); };
  if (s == "now") return nowMs;
  int64_t sign = 1;
  if (s.starts_with("in ")) {
    s = std::string(trimSpace(s.substr(3)));
  } else if (s.size() > 4 && s.ends_with(" ago")) {
    sign = -1;
    s = std::string(trimSpace(s.substr(0, s.size() - 4)));
  }
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    // Flips instead of setting, so a minus combines with "ago": "-3 days ago" lies in the future.
    if (s[0] == '-') sign = -sign;
    s.erase(0, 1);
  }
  size_t digits = 0;
  while (digits < s.size() && std::isdigit(static_cast<unsigned char>(s[digits]))) ++digits;
  // At most nine digits keep stoll and the final product in range: 999,999,999 days are about
  // 8.6e16 ms, far below the int64_t limit of about 9.2e18.
  if (digits == 0 || digits > 9) return bad();
  int64_t n = std::stoll(s.substr(0, digits));
  std::string unit(trimSpace(s.substr(digits)));
  int64_t ms = 0;
  if (unit == "ms") ms = 1;
  else if (unit == "s" || unit == "sec" || unit == "second" || unit == "seconds") ms = 1000;
  else if (unit == "m" || unit == "min" || unit == "minute" || unit == "minutes") ms = 60'000;
  else if (unit == "h" || unit == "hour" || unit == "hours") ms = 3'600'000;
  else if (unit == "d" || unit == "day" || unit == "days") ms = 86'400'000;
  else return bad();
  return nowMs + sign * n * ms;
}

Result<Data> parseData(const json& doc, int64_t nowMs, const std::filesystem::path& baseDir) {
  if (!doc.is_object()) return fail("the data file must hold a JSON object");
  Data data;
  TRY_ASSIGN(data.addressPool, text(doc, "address_pool", "data", data.addressPool));
  const json* items = nullptr;
  TRY_ASSIGN(items, list(doc, "countries", "data"));
  for (size_t i = 0; i < items->size(); ++i) {
    Country c;
    TRY_ASSIGN(c, readCountry((*items)[i], i));
    data.countries.push_back(std::move(c));
  }
  TRY_ASSIGN(items, list(doc, "plans", "data"));
  for (size_t i = 0; i < items->size(); ++i) {
    Plan p;
    TRY_ASSIGN(p, readPlan((*items)[i], i, data));
    data.plans.push_back(std::move(p));
  }
  TRY_ASSIGN(items, list(doc, "servers", "data"));
  for (size_t i = 0; i < items->size(); ++i) {
    Server s;
    TRY_ASSIGN(s, readServer((*items)[i], i, data, baseDir));
    data.servers.push_back(std::move(s));
  }
  TRY_ASSIGN(items, list(doc, "accounts", "data"));
  for (size_t i = 0; i < items->size(); ++i) {
    Account a;
    TRY_ASSIGN(a, readAccount((*items)[i], i, data, nowMs));
    data.accounts.push_back(std::move(a));
  }
  // Runs last because device ids and keys can clash across accounts, which no single reader sees.
  if (auto ok = checkUnique(data); !ok) return fail(ok.error());
  return data;
}

Result<Data> loadData(const std::filesystem::path& file, int64_t nowMs) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(strf("cannot open %q", file.string()));
  std::stringstream buf;
  buf << in.rdbuf();
  json doc = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return fail(strf("%q is not valid JSON", file.string()));
  std::error_code ec;
  // Made absolute so that key files resolve beside the data file, even when `file` itself is given
  // relative to the working directory.
  auto dir = std::filesystem::absolute(file, ec).parent_path();
  auto data = parseData(doc, nowMs, dir);
  if (!data) return fail(errorf("%s: %w", file.string(), data.error()));
  return data;
}

}  // namespace tv::backend
