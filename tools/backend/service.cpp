/*
 * Answers the API calls from accounts, sessions and devices held in memory, each with a status and
 * an optional JSON body. create() parses the address pool and seeds the configured devices before
 * anyone receives the object. The public calls take the mutex once, and the private helpers they
 * use expect it to be held. Each device has one entry in devices_, one in byKey_ and one address
 * in pool_, and these must change together.
 */
#include "backend/service.h"

#include <charconv>

#include "backend/crypto.h"
#include "backend/messages.h"
#include "sys/format.h"

namespace tv::backend {
namespace {

using nlohmann::json;

Reply badRequest() { return refusal(400, "bad_request"); }
Reply sessionRefused() { return refusal(401, "auth"); }

// A request body that must be a JSON object whose `keys` are all texts.
std::optional<json> textFields(std::string_view body, std::initializer_list<const char*> keys) {
  // With exceptions off, malformed JSON comes back as a discarded value, which the next line
  // treats like a body that is not an object.
  json doc = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  for (const char* key : keys) {
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
  }
  return doc;
}

// Changes ASCII letters only and does not depend on the locale: "uz" becomes "UZ".
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

Reply refusal(int status, std::string_view reason) { return refusal(status, reason, messageFor(reason)); }

Reply refusal(int status, std::string_view reason, std::string_view message) {
  return Reply{status, json{{"error", message}, {"reason", reason}}};
}

Service::Service(Data data, const Clock& clock, ServiceOptions options, AddressPool pool)
    : data_(std::move(data)),
      clock_(clock),
      sessions_(options.sessionLifetimeMs),
      throttle_(options.maxFailures, options.throttleWindowMs),
      pool_(std::move(pool)) {
  // Sessions and devices refer to an account by this same index, so data_.accounts must not be
  // reordered or shortened afterwards.
  for (size_t i = 0; i < data_.accounts.size(); ++i) byCode_[data_.accounts[i].codeHash] = i;
}

Result<std::unique_ptr<Service>> Service::create(Data data, const Clock& clock, ServiceOptions options) {
  auto pool = AddressPool::parse(data.addressPool);
  if (!pool) return fail(pool.error());
  // The pool was parsed first because data is moved away here, address text included.
  std::unique_ptr<Service> service(new Service(std::move(data), clock, options, std::move(*pool)));
  if (auto ok = service->seedDevices(); !ok) return fail(ok.error());
  return service;
}

Status Service::seedDevices() {
  // Devices with fixed addresses first, so that the pool does not hand
  // those addresses to devices listed before them.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t a = 0; a < data_.accounts.size(); ++a) {
      for (const SeedDevice& seed : data_.accounts[a].devices) {
        // Pass 0 skips devices without an address and pass 1 skips those with one. If a device
        // without an address is listed before one fixed at the pool's first address, it gets the
        // second.
        if (seed.address.empty() == (pass == 0)) continue;
        Device d{seed.id, a, seed.name, seed.publicKey, 0, seed.server};
        if (pass == 0) {
          std::string_view text = seed.address;
          if (text.ends_with("/32")) text.remove_suffix(3);
          auto address = AddressPool::parseAddress(text);
          if (!address) return fail(strf("device %d: address %q is not an IPv4 address", seed.id, seed.address));
          if (auto ok = pool_.reserve(*address); !ok) return fail(errorf("device %d: %w", seed.id, ok.error()));
          d.address = *address;
        } else {
          auto address = pool_.take();
          if (!address) return fail(strf("device %d: the address pool is full", seed.id));
          d.address = *address;
        }
        // Has to come before the move below, which takes the key text out of d.
        byKey_[d.publicKey] = d.id;
        // New ids start above the highest seeded one: seeds 3 and 9 make the next id 10.
        nextId_ = std::max(nextId_, d.id + 1);
        devices_[d.id] = std::move(d);
      }
    }
  }
  return {};
}

// The first matching reason wins, so a blocked account that has also expired reports "blocked".
Service::Access Service::accessOf(const Account& account, int64_t nowMs) const {
  if (account.blocked) return {false, "blocked"};
  if (account.plan.empty()) return {false, "no_subscription"};
  // The end time itself no longer counts as paid: access stops in the millisecond where now equals
  // it.
  if (account.endsAtMs <= nowMs) return {false, "expired"};
  // A quota of 0 means no limit; otherwise access ends as soon as usage reaches the quota.
  if (account.quotaBytes > 0 && account.usedBytes >= account.quotaBytes) return {false, "quota"};
  return {true, ""};
}

// The comparison is case-sensitive, which is why answerConnect() upper-cases the client's country
// first. An account whose plan is not in the data has no countries.
bool Service::inPlan(const Account& account, std::string_view country) const {
  const Plan* plan = data_.plan(account.plan);
  if (!plan) return false;
  for (auto& c : plan->countries)
    if (c == country) return true;
  return false;
}

const Server* Service::pickServer(std::string_view country, const Device* existing) const {
  // A device that comes back keeps its server while that server is up.
  if (existing) {
    const Server* s = data_.server(existing->server);
    if (s && s->country == country && !s->down) return s;
  }
  // Takes the first running server in data order, with no balancing between servers.
  for (auto& s : data_.servers)
    if (s.country == country && !s.down) return &s;
  return nullptr;
}

size_t Service::devicesOf(size_t account) const {
  size_t n = 0;
  for (auto& [id, d] : devices_)
    if (d.account == account) ++n;
  return n;
}

Reply Service::auth(const std::string& client, std::string_view body) {
  auto req = textFields(body, {"code"});
  if (!req) return badRequest();
  std::string hash = sha256Hex(normaliseCode((*req)["code"].get<std::string>()));
  int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  // Checked before the code is looked up, so while a client is throttled even a correct code gets
  // 429.
  if (throttle_.limited(client, now)) return refusal(429, "throttled");
  auto it = byCode_.find(hash);
  if (it == byCode_.end()) {
    // Only unknown codes count as failures; a correct code for a blocked account does not.
    throttle_.failed(client, now);
    return refusal(401, "auth");
  }
  const Account& account = data_.accounts[it->second];
  if (account.blocked) return refusal(403, "blocked");
  std::string token = sessions_.open(it->second, now);
  return Reply{200, json{{"token", token}, {"user", {{"name", account.name}}}}};
}

Reply Service::me(std::string_view token) {
  int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  auto a = sessions_.find(token, now);
  if (!a) return sessionRefused();
  const Account& account = data_.accounts[*a];
  Access access = accessOf(account, now);
  // Stays null when the account's plan is not found. An expired or blocked account still gets a
  // 200 with its plan, and the reason for refusal is in the access part.
  json sub = nullptr;
  if (const Plan* plan = data_.plan(account.plan)) {
    sub = json{{"plan_name", plan->name},
               {"ends_at", account.endsAtMs},
               {"quota_bytes", account.quotaBytes},
               {"used_bytes", account.usedBytes},
               {"max_devices", account.maxDevices}};
  }
  json accessJson{{"allowed", access.allowed},
                  {"reason", access.reason},
                  {"message", access.allowed ? std::string() : std::string(messageFor(access.reason))}};
  return Reply{200, json{{"user", {{"name", account.name}}}, {"access", accessJson}, {"subscription", sub}}};
}

Reply Service::servers(std::string_view token) {
  int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  auto a = sessions_.find(token, now);
  if (!a) return sessionRefused();
  const Account& account = data_.accounts[*a];
  json list = json::array();
  for (auto& c : data_.countries) {
    bool available = false;
    // A server that is down still makes its country available here; connect() is where that shows,
    // as a 503.
    for (auto& s : data_.servers) available = available || s.country == c.code;
    // Allowed looks at the plan's countries only, not at expiry, quota or blocking.
    list.push_back(json{{"code", c.code}, {"name", c.name}, {"available", available}, {"allowed", inPlan(account, c.code)}});
  }
  return Reply{200, json{{"countries", std::move(list)}}};
}

Reply Service::connect(std::string_view token, std::string_view body) {
  Reply r = answerConnect(token, body);
  // Runs after answerConnect() has released the mutex, because the callback may call devices(),
  // which locks it again. A known key also triggers it, since its server may have changed.
  if (r.status == 200 && onDevicesChanged_) onDevicesChanged_();
  return r;
}

Reply Service::answerConnect(std::string_view token, std::string_view body) {
  int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  auto a = sessions_.find(token, now);
  if (!a) return sessionRefused();
  auto req = textFields(body, {"country", "device_name", "public_key"});
  if (!req) return badRequest();
  auto key = decodeKey((*req)["public_key"].get<std::string>());
  if (!key) return refusal(400, "bad_request", "Noto'g'ri kalit");
  // Encoding the decoded bytes again gives one spelling of the key for storing and for the byKey_
  // lookup.
  const std::string publicKey = base64(*key);
  const std::string country = upper((*req)["country"].get<std::string>());

  const Account& account = data_.accounts[*a];
  if (Access access = accessOf(account, now); !access.allowed) return refusal(403, access.reason);
  // An unknown country and one outside the plan get the same answer.
  if (!data_.country(country) || !inPlan(account, country)) return refusal(403, "country");

  Device* existing = nullptr;
  if (auto k = byKey_.find(publicKey); k != byKey_.end()) {
    existing = &devices_.at(k->second);
    if (existing->account != *a) return refusal(409, "key_in_use");
  }
  bool hasServer = false;
  for (auto& s : data_.servers) hasServer = hasServer || s.country == country;
  // Tells apart a country with no server at all, 404, from one whose servers are all down, 503
  // below.
  if (!hasServer) return refusal(404, "no_server");
  const Server* server = pickServer(country, existing);
  if (!server) return refusal(503, "server_unreachable");

  if (existing) {
    // The same key is the same device: it keeps its id and address.
    existing->name = (*req)["device_name"].get<std::string>();
    existing->server = server->id;
    return connected(*existing, *server);
  }
  // Only new keys reach this check, so a known device can reconnect at the limit. With a maximum
  // of 2, the third key is refused.
  if (devicesOf(*a) >= static_cast<size_t>(account.maxDevices)) return refusal(409, "device_limit");
  // Taken after the other refusals, so none of them can leave an address marked as used.
  auto address = pool_.take();
  if (!address) return refusal(503, "no_address");
  Device d{nextId_++, *a, (*req)["device_name"].get<std::string>(), publicKey, *address, server->id};
  byKey_[publicKey] = d.id;
  auto& stored = devices_[d.id] = std::move(d);
  return connected(stored, *server);
}

Reply Service::connected(const Device& device, const Server& server) const {
  // Stays null in the answer when the server has no such settings.
  json obfuscation = nullptr;
  if (const auto& o = server.obfuscation) {
    obfuscation = json{{"Jc", o->jc}, {"Jmin", o->jmin}, {"Jmax", o->jmax}, {"S1", o->s1}, {"S2", o->s2},
                       {"H1", o->h1}, {"H2", o->h2},     {"H3", o->h3},     {"H4", o->h4}};
  }
  return Reply{200, json{{"device", {{"id", device.id}, {"address", AddressPool::format(device.address) + "/32"}}},
                         {"server",
                          {{"dns", server.dns},
                           {"mtu", server.mtu},
                           {"public_key", server.publicKey},
                           {"endpoint", server.endpoint},
                           {"obfuscation", obfuscation}}}}};
}

Reply Service::deleteDevice(std::string_view token, std::string_view idText) {
  Reply r = answerDeleteDevice(token, idText);
  if (r.status == 204 && onDevicesChanged_) onDevicesChanged_();
  return r;
}

Reply Service::answerDeleteDevice(std::string_view token, std::string_view idText) {
  int64_t id = 0;
  auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  // from_chars accepts a minus sign, so it is refused separately; "12abc" fails because parsing
  // ends before the text does.
  bool numeric = ec == std::errc() && end == idText.data() + idText.size() && !idText.empty() && idText[0] != '-';
  int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  auto a = sessions_.find(token, now);
  if (!a) return sessionRefused();
  // Reported only after the session check, so a caller without a session gets 401 whatever the id
  // looks like.
  if (!numeric) return badRequest();
  auto it = devices_.find(id);
  // Another account's device is reported exactly like a missing one.
  if (it == devices_.end() || it->second.account != *a) return refusal(404, "not_found");
  // The address and key are read through the iterator, so the device entry must be erased last.
  // The freed address can go to the next new device.
  pool_.release(it->second.address);
  byKey_.erase(it->second.publicKey);
  devices_.erase(it);
  return Reply{204, nullptr};
}

Reply Service::logout(std::string_view token) {
  int64_t now = clock_.nowMs();
  std::lock_guard lock(mu_);
  if (!sessions_.find(token, now)) return sessionRefused();
  // Ends the session only; the account's devices keep their addresses and still count towards its
  // limit.
  sessions_.close(token);
  return Reply{204, nullptr};
}

// Takes the mutex itself, so it must not be called while a method of this class holds it. The
// result is a copy that later changes do not touch.
json Service::devices() const {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (auto& [id, d] : devices_) {
    list.push_back(json{{"id", d.id},
                        {"account", data_.accounts[d.account].name},
                        {"name", d.name},
                        {"public_key", d.publicKey},
                        {"address", AddressPool::format(d.address) + "/32"},
                        {"server", d.server}});
  }
  return json{{"gateway", AddressPool::format(pool_.gateway())}, {"devices", std::move(list)}};
}

}  // namespace tv::backend
