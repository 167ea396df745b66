// The fault sweep over the controller's flows on the simulated Windows.
// In the tests: every procedure at its first occurrence in each flow. With
// TAVRIN_SWEEP=every (tests/sweep/sweep.sh): every occurrence, and a table
// per flow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <random>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/flow_fixture.h"
#include "app/manual_clock.h"
#include "app/scripted_tunnel.h"
#include "awg/bind.h"
#include "awg/config.h"
#include "awg/crypto.h"
#include "awg/device.h"
#include "awg/memory_adapter.h"
#include "backend/demo_codes.h"
#include "backend/server_process.h"
#include "shell/instance_guard.h"
#include "shell/process.h"
#include "sim/base/control.h"
#include "sim/faults.h"
#include "sim/net/net_control.h"
#include "sim/ui/ui_control.h"
#include "sim/net/netstack.h"
#include "sim/wfp/wfp_control.h"
#include "sim/wintun/wintun_control.h"
#include "store/store.h"
#include "sweep/sweep.h"
#include "sys/admin_files.h"
#include "sys/base64.h"
#include "sys/log.h"
#include "sys/winapi.h"
#include "tunnel/testbed/sim_machine.h"
#include "tunnel/testbed/wintun_library.h"
#include "tunnel/tunnel.h"
#include "wintun/install.h"

namespace tv::sweep {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::test::Page;

// The bound for one whole run, setup and checks included. It has to stay above the page waits a
// run can make one after another, such as 15 s to connect and 15 s to disconnect.
constexpr auto kBound = 60s;

// What the simulated Windows holds that a flow must give back.
struct Holdings {
  // now() fills these by position, and they share one type, so a changed order here would mix up
  // the counts without a compile error.
  size_t handles, memory, globalBlocks, attributeLists, fwpMemory, fwpSessions, mibTables, notifications, shellObjects;
  static Holdings now() {
    return {sim::control::openHandles(),      sim::control::liveAllocations(), sim::control::liveGlobalBlocks(),
            sim::control::liveAttributeLists(), sim::wfp::liveAllocations(),    sim::wfp::openSessions(),
            sim::net::control::liveMibTables(), sim::net::control::liveNotifications(),
            sim::control::liveDesktopShellObjects()};
  }
};

// The device's sockets on the host's loopback: pins to the simulated
// machine's interfaces take and change nothing (the host has none of them).
// The interfaces the device's IPv4 socket was pinned to, in order.
struct Pins {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> v4;
  size_t count() {
    std::lock_guard lock(mu);
    return v4.size();
  }
  // The pin made after the first `seen`, or none within the bound.
  std::optional<uint32_t> next(size_t seen, std::chrono::seconds bound) {
    // `seen` is a count taken earlier. The list only grows, so a pin that arrives between that
    // count and this wait is still found: with seen = 1 and pins {5, 9} the result is 9.
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, bound, [&] { return v4.size() > seen; })) return std::nullopt;
    return v4[seen];
  }
};

// Passes the socket work on to a default bind but answers the interface pinning itself, so a pin
// is recorded in Pins instead of being applied to a socket of the host.
class LoopbackBind final : public awg::Bind, awg::InterfaceBinding {
 public:
  explicit LoopbackBind(std::shared_ptr<Pins> pins) : pins_(std::move(pins)) {}
  Result<uint16_t> open(uint16_t port) override { return inner_->open(port); }
  Status close() override { return inner_->close(); }
  int lanes() const override { return inner_->lanes(); }
  Result<size_t> receive(int lane, std::span<awg::BindMessage> msgs) override { return inner_->receive(lane, msgs); }
  Status send(std::span<const awg::BindMessage> msgs) override {
    auto s = inner_->send(msgs);
    if (std::getenv("TAVRIN_SWEEP_VERBOSE"))
      std::fprintf(stderr, "client: sent %zu to %s: %s\n", msgs.size(), msgs.empty() ? "" : awg::formatEndpoint(msgs[0].peer).c_str(),
                   s ? "ok" : s.error().text().c_str());
    return s;
  }
  Status setMark(uint32_t mark) override { return inner_->setMark(mark); }
  // Returns this object and not the inner bind's own binding; otherwise the pins would go past the
  // recorder. The base is private, so the conversion works only from inside the class.
  awg::InterfaceBinding* interfaceBinding() override { return this; }
  Status bindSocketToInterface4(uint32_t index, bool) override {
    // The test waits in Pins::next() while the device pins from its own side, hence the lock and
    // the wake-up.
    std::lock_guard lock(pins_->mu);
    pins_->v4.push_back(index);
    pins_->cv.notify_all();
    return {};
  }
  // IPv6 pins succeed without being recorded; the route change test looks at IPv4 alone.
  Status bindSocketToInterface6(uint32_t, bool) override { return {}; }

 private:
  std::unique_ptr<awg::Bind> inner_ = awg::createDefaultBind();
  // Shared with the World, so the list can be read there no matter how many binds the tunnel
  // creates or when it drops them.
  std::shared_ptr<Pins> pins_;
};

std::string base64Key(const awg::Key& k) { return base64::encode({reinterpret_cast<const char*>(k.data()), k.size()}); }

// The client's key pair, the same in every run, so the server knows it.
struct ClientKeys {
  // Has to stand before `pub`: members are initialised in the order of their declaration, and the
  // public key is derived from this one.
  awg::Key priv = awg::generatePrivateKey();
  awg::Key pub = *awg::publicKey(priv);
};

// The VPN server of "FI" (plain WireGuard): a device on the loopback with
// the server's key that knows the client's.
class VpnServer {
 public:
  VpnServer(const std::string& privateKeyBase64, const awg::Key& client) {
    auto raw = base64::decode(privateKeyBase64).value();
    awg::Key priv{};
    std::copy(raw.begin(), raw.end(), priv.begin());
    awg::Logger log;
    if (std::getenv("TAVRIN_SWEEP_VERBOSE")) {
      log.verbose = [](const std::string& t) { std::fprintf(stderr, "server: %s\n", t.c_str()); };
      log.error = log.verbose;
    }
    // The memory adapter stands where a network interface would, so the server needs none on the
    // host; its UDP side is a real loopback socket.
    dev_ = std::make_unique<awg::Device>(std::make_unique<awg::MemoryAdapter>(), awg::createDefaultBind(), log);
    ok_ = dev_->ipcSet("private_key=" + awg::hexKey(priv) + "\npublic_key=" + awg::hexKey(client) +
                       "\nallowed_ip=0.0.0.0/0\n") &&
          dev_->up();
  }
  ~VpnServer() { dev_->close(); }
  // Forgets the client's last handshake: every run's client is a new device
  // with the same key, and its first handshake must not look like a replay
  // of the last run's.
  bool forgetClient(const awg::Key& client) {
    std::string k = awg::hexKey(client);
    // Removing the peer drops its handshake state, and adding the same key starts afresh with the
    // range the constructor gave it. The second step is skipped if the first fails.
    return bool(dev_->ipcSet("public_key=" + k + "\nremove=true\n")) &&
           bool(dev_->ipcSet("public_key=" + k + "\nallowed_ip=0.0.0.0/0\n"));
  }
  // Port 0 means there is no listening socket, and the backend's data would then name an endpoint
  // nobody can reach.
  bool ok() const { return ok_ && port() != 0; }
  uint16_t port() const { return dev_->listenPort(); }

 private:
  std::unique_ptr<awg::Device> dev_;
  bool ok_ = false;
};

// One run's world: a simulated Windows of its own, the store's folder, the
// controller and its page.
struct World {
  fs::path root;
  fs::path data;
  std::string logPath;
  // The baseline for the leak checks, taken at the end of the constructor.
  Holdings before{};
  Page page;
  // The real tunnel's handshakes carry the system's time: the wall clock
  // starts at it.
  std::shared_ptr<app::ManualClock> clock = std::make_shared<app::ManualClock>(std::chrono::system_clock::now());
  std::shared_ptr<app::test::ScriptedTunnel> tun = std::make_shared<app::test::ScriptedTunnel>();
  std::shared_ptr<tunnel::Runner> realTunnel;  // the real tunnel, for the flows that connect
  sim::net::Interface eth{};
  // Kept as LUIDs. A test that adds an adapter has to add its LUID here as well, or
  // checkTunnelGone() reports the adapter as left behind.
  std::set<uint64_t> machine;  // the machine's own interfaces
  std::shared_ptr<Pins> pins = std::make_shared<Pins>();
  bool killSwitchAsked = false;
  std::vector<std::string> untrue;  // what the page was shown that was not so, at the moment it was shown
  std::shared_ptr<store::Store> st;
  std::shared_ptr<app::App> app;
  // Gathered over the run and not cleared, so a token the store has since dropped is still looked
  // for in the file.
  std::set<std::string> secrets;  // texts that must never be in the state file

  explicit World(const fs::path& base, bool withTunnel = false) {
    // The random name gives runs separate folders, so files from one run cannot pass for results
    // of the next.
    root = base / ("run-" + std::to_string(std::random_device{}()));
    data = root / "data";
    fs::create_directories(data);
    sim::control::setRoot(root.string());
    sim::control::resetDefaults();
    sim::control::captureShell(true);
    sim::wfp::reset();
    sim::control::setHostName("test-pc");
    logPath = (root / "flow.log").string();
    log::setOutput(std::fopen(logPath.c_str(), "a"));
    // The process holds its data folder open for as long as it runs (so it
    // cannot be swapped): that handle is the process's, not the flow's.
    const std::string_view entries[] = {"state.json", "state.json.tmp"};
    (void)sys::adminfiles::secureFolder(data.string(), entries, {});
    // realTunnel stays null when the library or the machine cannot be had; readyToConnect() looks
    // for that and fails the setup.
    if (withTunnel) {
      auto lib = tunnel::testbed::useSimulatedWintun((root / "wintun").string());
      auto machine = tunnel::testbed::simulatedMachine();
      if (lib && machine) {
        eth = *machine;
        // The local `machine` hides the member of the same name, so the member needs `this->`.
        this->machine.insert(eth.luid);
        tunnel::Platform p = tunnel::systemPlatform();
        // Only the creation of the bind is replaced; the rest is the system's platform. The lambda
        // holds the shared pins and not the World, so it does not depend on the World's lifetime.
        p.createBind = [pins = pins] { return std::unique_ptr<awg::Bind>(std::make_unique<LoopbackBind>(pins)); };
        realTunnel = tunnel::Tunnel::New(p);
      }
    }
    // Taken last, so what the steps above hold, such as the data folder's handle and the simulated
    // library, is part of the baseline and not counted as a leak.
    before = Holdings::now();
  }
  ~World() {
    // The controller has to end before the simulation is reset below, since it still works against
    // it.
    if (app) shutdown();
    if (std::getenv("TAVRIN_SWEEP_VERBOSE")) {
      log::setOutput(nullptr);
      std::ifstream in(logPath);
      std::cerr << in.rdbuf();
    }
    log::setOutput(nullptr);
    sim::control::resetDefaults();
    sim::control::clearMessageBoxes();
    sim::control::clearShellExecutions();
    sim::control::setRoot(std::nullopt);
    // The error-code form does not throw when the folder cannot be removed, and an exception must
    // not leave a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  void makeApp(const std::string& url) {
    st = store::Store::Open(data.string());
    app::Deps deps;
    // Flows that do not connect get the scripted tunnel, which touches nothing on the simulated
    // machine.
    deps.tunnel = realTunnel ? realTunnel : std::static_pointer_cast<tunnel::Runner>(tun);
    deps.clock = clock;
    deps.apiTimeout = 10s;
    app = app::NewApp(st, url, watched(), deps);
    // Init() returns the first state instead of pushing it, so it is wrapped in the same script
    // call and handed to the page by hand. Without this the page would lack its starting state.
    page.fn()(std::string("window.tvUpdate && window.tvUpdate(") + app::toJSON(app->Init()) + ")");
  }
  void settle() { app::AppProbe::awaitNoTasks(*app); }
  // The page's delivery, checking at each push that what it shows is so.
  app::Push watched() {
    // The callback keeps a pointer to this World, so the controller that calls it must be gone
    // before the World is. The destructor sees to that by shutting it down first.
    return [this, inner = page.fn()](std::string text) {
      if (realTunnel) {
        bool on = text.find("\"status\":\"on\"") != std::string::npos;
        // "waiting" counts as carrying too: with the kill switch asked for, the filters have to be
        // in place before the tunnel reports "on".
        bool carrying = on || text.find("\"status\":\"waiting\"") != std::string::npos;
        if (on && sim::wintun::adapters().empty()) untrue.push_back("\"on\" without the adapter");
        if (carrying && killSwitchAsked && sim::wfp::objects().filters.empty())
          untrue.push_back("the tunnel up while the kill switch was asked for and no filter was in place");
      }
      // Delivered after the checks, so whoever is woken by this push finds `untrue` already filled
      // in for it.
      inner(std::move(text));
    };
  }
  // What the tunnel leaves on the simulated machine after it has stopped.
  void checkTunnelGone(RunResult& r) {
    if (!realTunnel) return;
    if (!sim::wintun::adapters().empty()) r.violations.push_back({"left behind", "the adapter"});
    auto o = sim::wfp::objects();
    if (!o.filters.empty() || !o.sublayers.empty() || !o.providers.empty())
      r.violations.push_back({"left behind", std::to_string(o.filters.size()) + " filters, " +
                                                 std::to_string(o.sublayers.size()) + " sublayers, " +
                                                 std::to_string(o.providers.size()) + " providers"});
    // 2 and 23 are Windows' AF_INET and AF_INET6. Addresses and routes count when they sit on an
    // interface outside `machine`, while DNS servers count when they sit on one inside it.
    for (uint16_t family : {uint16_t(2), uint16_t(23)}) {
      for (const auto& a : sim::net::addresses(family))
        if (!machine.contains(a.InterfaceLUID)) r.violations.push_back({"left behind", "an address on another interface"});
      for (const auto& rt : sim::net::routes(family))
        if (!machine.contains(rt.InterfaceLUID)) r.violations.push_back({"left behind", "a route on another interface"});
      for (uint64_t luid : machine)
        if (!sim::net::dns(luid, family).servers.empty())
          r.violations.push_back({"left behind", "DNS servers on the machine's adapter"});
    }
    if (sim::net::interfaces().size() != machine.size()) r.violations.push_back({"left behind", "an interface"});
    if (sim::net::subscriptions() != 0) r.violations.push_back({"left behind", "a change subscription"});
  }
  // Needs a live controller and leaves `app` null, which is how the wrapper in sweep() and the
  // destructor know that nothing is left to stop. The secrets are noted first, while the store
  // still holds them.
  void shutdown() {
    noteSecrets();
    app->Shutdown();
    app.reset();
  }
  // The secrets the store holds now.
  void noteSecrets() {
    // The store is null before makeApp() and again in the start-up flow, which closes it to have
    // it reopened from disk.
    if (!st) return;
    std::lock_guard lock(*st);
    // Empty values are left out, because an empty text would be found in any file.
    if (!st->S.Token.empty()) secrets.insert(st->S.Token);
    if (!st->S.PrivateKey.empty()) secrets.insert(st->S.PrivateKey);
  }
  nlohmann::json last() { return page.last(); }
  bool signIn(const std::string& code = backend::test::kDemo) {
    // Counted before Login(), so a push that comes before the wait begins is still seen. The
    // result says that sign-in finished, not that it succeeded; callers look at "loggedIn" for
    // that.
    size_t from = page.count();
    app->Login(code);
    if (!page.waitIndex(from, [](const nlohmann::json& j) { return j["busy"] == false; })) return false;
    settle();
    return true;
  }
  // The log's lines, without the time each begins with.
  std::vector<std::string> logLines() {
    log::setOutput(std::fopen(logPath.c_str(), "a"));  // flushes what was written
    std::ifstream in(logPath);
    std::vector<std::string> out;
    // Drops the first 20 characters, where the time stands; shorter lines are kept whole. With the
    // time left in, lines would differ between runs and a silent failure would seem to have been
    // logged.
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }
};

// The text is compared with the clean run's, so it holds only what is stable between runs. Signed
// out with error code "x" gives "signed out, error x".
std::string pageOutcome(const nlohmann::json& j) {
  if (j.is_null()) return "nothing shown";
  std::string s = j["loggedIn"] == true ? "signed in" : "signed out";
  // The contains() test comes first because reading a missing key of a const json object is
  // undefined. A null error counts as none.
  if (j.contains("error") && !j["error"].is_null()) s += ", error " + j["error"]["code"].get<std::string>();
  return s;
}
bool pageShowsError(const nlohmann::json& j) { return j.is_object() && j.contains("error") && !j["error"].is_null(); }

// The backends, the VPN server and the client's keys are static and serve the whole suite; the
// World is replaced for each run. Flows are written against this fixture, and sweep() adds the
// shutdown, the log capture and the shared checks around them.
class Sweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = fs::temp_directory_path() / ("tv-sweep-" + std::to_string(std::random_device{}()));
    fs::create_directories(base_);
    backend_ = new backend::test::ServerProcess(
        std::vector<std::string>{"--data", TAVRIN_BACKEND_DEMO, "--max-failures", "0"},
        (base_ / "backend.log").string());
    // A backend whose "FI" server is the VPN server here on the loopback.
    std::ifstream demo(TAVRIN_BACKEND_DEMO);
    auto data = nlohmann::json::parse(demo);
    for (auto& sv : data["servers"])
      if (sv["id"] == "fi-1") {
        // The server starts before the data file is written, because the port it got has to go
        // into the endpoint.
        server_ = new VpnServer(sv["private_key"].get<std::string>(), keys_.pub);
        // Leaves vpnBackend_ null, so the connecting flows fail in their setup while sign-in and
        // start-up can still run.
        if (!server_->ok()) return;
        sv["endpoint"] = "127.0.0.1:" + std::to_string(server_->port());
        sv.erase("listen");
      }
    auto path = base_ / "vpn-backend.json";
    // The temporary stream closes at the end of this statement, so the file is complete when the
    // backend process reads it.
    std::ofstream(path) << data.dump();
    vpnBackend_ = new backend::test::ServerProcess(
        std::vector<std::string>{"--data", path.string(), "--max-failures", "0"}, (base_ / "vpn-backend.log").string());
  }
  static void TearDownTestSuite() {
    // The processes end before the folder with their logs and data is removed. Pointers that were
    // not set are null, which delete accepts.
    delete vpnBackend_;
    vpnBackend_ = nullptr;
    delete server_;
    server_ = nullptr;
    delete backend_;
    backend_ = nullptr;
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // Asks only for the plain backend, which is all the sign-in flows need; readyToConnect() checks
  // the VPN side itself.
  void SetUp() override { ASSERT_TRUE(backend_->started()); }

  static Depth depth() {
    const char* d = std::getenv("TAVRIN_SWEEP");
    // Unset, or any text other than "every", means the short sweep.
    return d && std::string(d) == "every" ? Depth::Every : Depth::First;
  }

  // The checks every flow shares, on what the run left.
  void sharedChecks(RunResult& r) {
    World& w = *world_;
    Holdings now = Holdings::now();
    auto leak = [&](const char* what, size_t before, size_t after) {
      // Only growth counts: 12 -> 13 handles is a leak, while 12 -> 11 is not.
      if (after > before)
        r.violations.push_back({"leak", std::string(what) + " " + std::to_string(before) + " -> " +
                                            std::to_string(after)});
    };
    leak("handles", w.before.handles, now.handles);
    leak("memory blocks", w.before.memory, now.memory);
    leak("global memory blocks", w.before.globalBlocks, now.globalBlocks);
    leak("attribute lists", w.before.attributeLists, now.attributeLists);
    leak("engine memory", w.before.fwpMemory, now.fwpMemory);
    leak("engine sessions", w.before.fwpSessions, now.fwpSessions);
    leak("MIB tables", w.before.mibTables, now.mibTables);
    leak("change notifications", w.before.notifications, now.notifications);
    leak("desktop shell objects", w.before.shellObjects, now.shellObjects);
    if (fs::exists(w.data / "state.json.tmp"))
      r.violations.push_back({"state file", "the temporary file was left behind"});
    // A missing state file is accepted, as a planted failure may have kept it from being written.
    // One that exists has to parse as a whole.
    if (fs::exists(w.data / "state.json")) {
      std::ifstream in(w.data / "state.json");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      if (!nlohmann::json::accept(text)) r.violations.push_back({"state file", "not whole: " + text.substr(0, 80)});
      for (const auto& s : w.secrets)
        if (!s.empty() && text.find(s) != std::string::npos)
          r.violations.push_back({"secret", "a secret is in the state file in the clear"});
    }
    w.checkTunnelGone(r);
    for (const auto& u : w.untrue) r.violations.push_back({"untrue", u});
    // A start-up that stopped has no page to ask and has set the flag itself. Elsewhere `|=` keeps
    // what the flow already reported.
    if (r.outcome != "stopped") r.failedVisibly |= pageShowsError(w.last());
  }

  FlowReport sweep(Flow flow) {
    // Copied out before the member is replaced; a wrapper that called flow.teardown would call
    // itself.
    auto teardown = flow.teardown;
    flow.teardown = [this, teardown] {
      if (teardown) teardown();
      world_.reset();
    };
    auto run = flow.run;
    flow.run = [this, run](RunResult& r) {
      // Lines from the setup are cut off by count: with 30 before and 42 after, the last 12 belong
      // to the run.
      size_t before = world_->logLines().size();
      run(r);
      // Flows that shut down themselves, or stopped before there was a controller, have left `app`
      // null.
      if (world_->app) world_->shutdown();
      auto lines = world_->logLines();
      // The min keeps the start inside the range should the second reading find fewer lines than
      // the first.
      r.logged.assign(lines.begin() + static_cast<ptrdiff_t>(std::min(before, lines.size())), lines.end());
    };
    auto report = sweepFlow(flow, depth(), [this](RunResult& r) { sharedChecks(r); }, kBound);
    std::cout << formatReport(report) << std::flush;
    return report;
  }
  // Assigning alone would build the new World first, and the old one's destructor would then undo
  // the simulation settings just made.
  void newWorld(bool withTunnel = false) {
    world_.reset();  // the last one is gone before the next is made
    world_ = std::make_unique<World>(base_, withTunnel);
  }

  // Signed in with the client's keys, "FI" chosen, the kill switch as asked.
  bool readyToConnect(bool killSwitch) {
    if (!server_ || !server_->ok() || !vpnBackend_ || !vpnBackend_->started()) return false;
    // Done before the new client exists, so its first handshake meets a fresh peer.
    if (!server_->forgetClient(keys_.pub)) return false;
    newWorld(true);
    if (!w().realTunnel) return false;
    w().makeApp(vpnBackend_->url());
    w().settle();
    if (!w().signIn() || w().last()["loggedIn"] != true) return false;
    {
      std::lock_guard lock(*w().st);
      // Replaces the store's keys with the pair the VPN server was told about; a handshake from
      // another key would go unanswered.
      w().st->S.PrivateKey = base64Key(keys_.priv);
      w().st->S.PublicKey = base64Key(keys_.pub);
      (void)w().st->Save();
    }
    w().app->Select("FI");
    w().app->SetKillSwitch(killSwitch);
    // From here on, watched() holds the pushes against the kill switch.
    w().killSwitchAsked = killSwitch;
    return w().last()["selected"] == "FI";
  }
  // Connects and waits for "on", or for "off" after a failure.
  std::string connect() {
    // The count comes before Connect(), so an "off" shown earlier does not end the wait. If
    // neither state appears within 15 s the answer is "waiting", which becomes part of the outcome
    // and is not an error here.
    size_t from = w().page.count();
    w().app->Connect();
    auto j = w().page.waitFor(
        from, [](const nlohmann::json& s) { return s["status"] == "on" || s["status"] == "off"; }, 15s);
    return j ? (*j)["status"].get<std::string>() : "waiting";
  }
  std::string disconnect() {
    size_t from = w().page.count();
    w().app->Disconnect();
    auto j = w().page.waitFor(from, [](const nlohmann::json& s) { return s["status"] == "off"; }, 15s);
    // The stop runs on the worker, after "off" is shown: an operation queued
    // behind it runs once it has ended.
    std::promise<void> behind;
    app::AppProbe::enqueue(*w().app, [&behind] { behind.set_value(); });
    // `behind` lives on this stack and is captured by reference, so the function must not return
    // before the queued operation ran. The wait has no limit of its own; the watchdog ends a run
    // stuck here.
    behind.get_future().wait();
    return j ? "off" : "not off";
  }
  World& w() { return *world_; }
  std::string url() const { return backend_->url(); }

 public:
  // These forward to protected members for connectFlow(), which is a free function and cannot
  // reach them.
  bool readyToConnectPublic(bool killSwitch) { return readyToConnect(killSwitch); }
  std::string connectPublic() { return connect(); }
  World& wPublic() { return w(); }

 protected:

  static inline fs::path base_;
  static inline backend::test::ServerProcess* backend_ = nullptr;
  static inline backend::test::ServerProcess* vpnBackend_ = nullptr;
  static inline VpnServer* server_ = nullptr;
  static inline ClientKeys keys_;
  std::unique_ptr<World> world_;
};

void expectNoViolations(const FlowReport& r) {
  size_t total = 0;
  for (auto& [k, n] : r.violationsByKind) total += n;
  EXPECT_EQ(total, 0u) << formatReport(r);
  // A sweep that planted nothing would show no violations and pass; this makes it fail instead.
  EXPECT_GT(r.runs, 0u);
}

TEST_F(Sweep, SignIn) {
  Flow f{"sign-in",
         [this] {
           // The controller is made in the setup, so the calls of its start are outside this
           // sweep; the start-up flow covers them.
           newWorld();
           w().makeApp(url());
           w().settle();
           return true;
         },
         [this](RunResult& r) {
           // The step name is stored with the logged calls and printed beside a finding, to show
           // where in the flow the failure was planted.
           sim::faults::step("sign-in");
           if (!w().signIn()) r.violations.push_back({"hang", "sign-in never finished"});
           auto j = w().last();
           r.outcome = pageOutcome(j);
           {
             std::lock_guard lock(*w().st);
             if (j["loggedIn"] == true && w().st->S.Token.empty())
               r.violations.push_back({"untrue", "signed in without a session"});
           }
           // Set last, because the wrapper in sweep() shuts the controller down as soon as this
           // function returns.
           sim::faults::step("shutdown");
         },
         nullptr};
  expectNoViolations(sweep(f));
}

TEST_F(Sweep, SignOut) {
  Flow f{"sign-out",
         [this] {
           newWorld();
           w().makeApp(url());
           w().settle();
           return w().signIn() && w().last()["loggedIn"] == true;
         },
         [this](RunResult& r) {
           sim::faults::step("sign-out");
           // Noted before Logout(), since a token that sign-out clears from the store could not be
           // looked for in the file afterwards.
           w().noteSecrets();
           size_t from = w().page.count();
           w().app->Logout();
           if (!w().page.waitIndex(from, [](const nlohmann::json& j) { return j["busy"] == false; }))
             r.violations.push_back({"hang", "sign-out never finished"});
           w().settle();
           auto j = w().last();
           r.outcome = pageOutcome(j);
           {
             std::lock_guard lock(*w().st);
             // The page and the store have to agree: shown signed out, the token must be gone from
             // the store.
             if (j["loggedIn"] == false && !w().st->S.Token.empty())
               r.violations.push_back({"untrue", "shown signed out while the session is kept"});
           }
           sim::faults::step("shutdown");
         },
         nullptr};
  expectNoViolations(sweep(f));
}

TEST_F(Sweep, StartUp) {
  Flow f{"start-up",
         [this] {
           // A user who signed in before.
           newWorld();
           w().makeApp(url());
           w().settle();
           bool ok = w().signIn() && w().last()["loggedIn"] == true;
           w().shutdown();
           // Dropping the store makes the flow read the state from disk, as a newly started
           // process would.
           w().st.reset();
           return ok;
         },
         [this](RunResult& r) {
           std::string dir = w().data.string();
           sim::faults::step("data folder");
           shell::setupLog(dir);
           log::setOutput(std::fopen(w().logPath.c_str(), "a"));  // the checks read this one
           sim::faults::step("instance guard");
           auto mutex = sys::createMutex("Local\\TavrinVPN.SingleInstance");
           {
             // A mutex that could not be created is passed on as "no other instance", so that
             // failure alone does not stop the start.
             auto guard = shell::InstanceGuard::take(mutex && mutex->alreadyExists);
             if (guard.anotherRuns()) {
               r.outcome = "stopped";
               r.failedVisibly = true;
               r.violations.push_back({"untrue", "another instance seen where none runs"});
               return;
             }
             sim::faults::step("wintun");
             if (auto p = wintun::installWintun(); !p) {
               // This differs from the clean outcome but is not silent, since failedVisibly is
               // set. The return leaves `app` null, and the wrapper then has nothing to shut down.
               r.outcome = "stopped";  // the start-up stops with a message box
               r.failedVisibly = true;
               return;
             }
             sim::faults::step("store and page");
             w().makeApp(url());
             w().settle();
             auto j = w().last();
             r.outcome = pageOutcome(j);
             std::lock_guard lock(*w().st);
             if (j["loggedIn"] == true && w().st->S.Token.empty())
               r.violations.push_back({"untrue", "signed in without a session"});
             sim::faults::step("shutdown");
           }
         },
         nullptr};
  expectNoViolations(sweep(f));
}

// Builds the flow for both connect tests, which differ only in the kill switch. The tunnel is left
// up, so the shutdown in sweep()'s wrapper has to take it down.
Flow connectFlow(Sweep* t, const std::string& name, bool killSwitch) {
  return Flow{name, [t, killSwitch] { return t->readyToConnectPublic(killSwitch); },
              [t](RunResult& r) {
                sim::faults::step("connect");
                std::string status = t->connectPublic();
                auto j = t->wPublic().last();
                // Gives "on" for a plain success and, for example, "off, error x" when the page
                // shows code x.
                r.outcome = status + (pageShowsError(j) ? ", error " + j["error"]["code"].get<std::string>() : "");
                sim::faults::step("shutdown");
              },
              nullptr};
}

TEST_F(Sweep, ConnectWithoutTheKillSwitch) { expectNoViolations(sweep(connectFlow(this, "connect", false))); }
TEST_F(Sweep, ConnectWithTheKillSwitch) {
  expectNoViolations(sweep(connectFlow(this, "connect, kill switch", true)));
}

TEST_F(Sweep, Disconnect) {
  // The setup has to reach "on"; otherwise the run is reported as a setup violation and there is
  // nothing to disconnect.
  Flow f{"disconnect", [this] { return readyToConnect(true) && connect() == "on"; },
         [this](RunResult& r) {
           sim::faults::step("disconnect");
           r.outcome = disconnect();
           // Collected apart, so these findings can be told from those of the shared check, which
           // looks again after the shutdown.
           RunResult gone;
           w().checkTunnelGone(gone);  // before the shutdown: the disconnect itself removed everything
           for (auto& v : gone.violations) r.violations.push_back({v.kind, "after disconnecting: " + v.detail});
           sim::faults::step("shutdown");
         },
         nullptr};
  expectNoViolations(sweep(f));
}

// The default route moves to another adapter while connected: the
// device's socket follows it and the tunnel stays "on".
TEST_F(Sweep, RouteChangeWhileConnected) {
  Flow f{"route change while connected", [this] { return readyToConnect(true) && connect() == "on"; },
         [this](RunResult& r) {
           sim::faults::step("route change");
           // Taken before the route changes, so the pins made while connecting are not mistaken
           // for the new one.
           size_t seen = w().pins->count();
           auto wifi = sim::net::control::addPhysicalAdapter("Wi-Fi");
           // Makes Wi-Fi one of the machine's own, so its address, its route and the adapter
           // itself do not count as left behind.
           w().machine.insert(wifi.luid);
           (void)sim::net::control::addAddress(wifi.luid, "192.168.2.10", 24);
           (void)sim::net::control::addDefaultRoute(wifi.luid, "192.168.2.1", 0);
           // Ethernet goes down after Wi-Fi has its address and route, so another way out already
           // exists when this one is lost.
           sim::net::control::setUp(w().eth.luid, false);
           // The monitor pins the socket anew (to Wi-Fi, or to nothing when it
           // finds no way out); a table it cannot read pins nothing.
           auto pin = w().pins->next(seen, 5s);
           auto j = w().last();
           // The clean run should read "followed, on". Without a pin within 5 s the first word is
           // "not pinned", which counts as silent unless the page or the log tells of it.
           r.outcome = std::string(!pin ? "not pinned" : *pin == wifi.index ? "followed" : "pinned elsewhere") + ", " +
                       j["status"].get<std::string>();
           sim::faults::step("shutdown");
         },
         nullptr};
  expectNoViolations(sweep(f));
}

TEST_F(Sweep, ShutdownWhileConnected) {
  Flow f{"shutdown while connected", [this] { return readyToConnect(true) && connect() == "on"; },
         [this](RunResult& r) {
           sim::faults::step("shutdown");
           // Called inside the flow while the tunnel is up; it leaves `app` null, so the wrapper
           // does not shut down twice.
           w().shutdown();
           // The same in each run, so the silent check has nothing to compare; leaks and things
           // left behind are what this flow is judged by.
           r.outcome = "closed";
         },
         nullptr};
  expectNoViolations(sweep(f));
}

}  // namespace
}  // namespace tv::sweep
