// The test-only inspection of the Linux program (see inspect.h). GLib turns
// the signal into a wake-up of the main loop, so all the work below runs on
// the window thread, never in the signal handler.
#include "linux_host/inspect.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "firewall/types.h"
#include "sim/net/netstack.h"
#include "sim/wfp/wfp_control.h"
#include "sys/log.h"

namespace tv::shell {
namespace {

using nlohmann::json;
namespace net = sim::net;

// Run in the page. The first call starts recording every status the page
// renders, so a short-lived one ("waiting") is not missed between probes.
constexpr const char* kPageScript = R"JS((() => {
  const el = (id) => document.getElementById(id);
  const now = () => (typeof S === 'object' && S) ? S : null;
  let rec = window.__tvInspect;
  if (!rec) {
    rec = window.__tvInspect = { seen: [] };
    const note = () => {
      const s = now();
      const st = s ? String(s.status) : '';
      if (rec.seen[rec.seen.length - 1] !== st) rec.seen.push(st);
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  }
  const s = now();
  const b = el('powerBtn').getBoundingClientRect();
  return JSON.stringify({
    loggedIn: !!(s && s.loggedIn),
    status: s ? s.status : null,
    seen: rec.seen,
    statusText: el('stateText').textContent,
    rx: s ? s.rx : 0, tx: s ? s.tx : 0,
    rxText: el('rx').textContent, txText: el('tx').textContent,
    selected: s ? s.selected : '',
    killSwitch: !!(s && s.killSwitch),
    error: s ? s.error : null,
    power: { x: Math.round((b.left + b.width / 2) * devicePixelRatio), y: Math.round((b.top + b.height / 2) * devicePixelRatio),
             disabled: el('powerBtn').disabled },
  });
})())JS";

void writeWhole(const std::filesystem::path& file, const std::string& text) {
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out.flush()) {
      log::printf("inspect: cannot write %s", tmp.c_str());
      return;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  if (ec) log::printf("inspect: cannot write %s", file.c_str());
}

json systemState() {
  json ifs = json::array(), addrs = json::array(), routes = json::array(), dns = json::array(), filters = json::array();
  for (const auto& i : net::interfaces()) {
    ifs.push_back({{"luid", i.luid}, {"index", i.index}, {"alias", i.alias}, {"up", i.operStatus == net::kOperUp}});
    for (uint16_t family : {winipcfg::AF_INET_, winipcfg::AF_INET6_}) {
      auto d = net::dns(i.luid, family);
      if (!d.servers.empty()) dns.push_back({{"luid", i.luid}, {"alias", i.alias}, {"servers", d.servers}});
    }
  }
  for (const auto& a : net::addresses(0))
    addrs.push_back({{"luid", a.InterfaceLUID}, {"address", net::textOf(a.Address)}, {"prefix", a.OnLinkPrefixLength}});
  for (const auto& r : net::routes(0))
    routes.push_back({{"luid", r.InterfaceLUID},
                      {"prefix", net::textOf(r.DestinationPrefix.Prefix) + "/" + std::to_string(r.DestinationPrefix.PrefixLength)},
                      {"nextHop", net::textOf(r.NextHop)},
                      {"metric", r.Metric}});
  auto objects = sim::wfp::objects();
  for (const auto& f : objects.filters) filters.push_back({{"name", f.name}, {"permit", f.action == firewall::FWP_ACTION_PERMIT}});
  return {{"interfaces", ifs},
          {"addresses", addrs},
          {"routes", routes},
          {"dns", dns},
          {"providers", objects.providers.size()},
          {"sublayers", objects.sublayers.size()},
          {"filters", filters}};
}

struct Inspector {
  std::filesystem::path dir;
  PageProbe probe;
  PageProcess process;
};

// The page's answer with the process that gave it; "null" when the page
// could not answer.
std::string pageState(const std::string& text, long process) {
  if (text.empty()) return "null";
  auto page = json::parse(text, nullptr, false);
  if (!page.is_object() || process <= 0) return text;
  page["webProcess"] = process;
  return page.dump();
}

gboolean onSignal(gpointer data) {
  auto* in = static_cast<Inspector*>(data);
  // Names the system gave (interface aliases) need not be valid UTF-8.
  writeWhole(in->dir / "system.json", systemState().dump(-1, ' ', false, json::error_handler_t::replace));
  auto page = in->dir / "page.json";
  long process = in->process();
  in->probe(kPageScript, [page, process](std::string text) { writeWhole(page, pageState(text, process)); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

unsigned startInspection(PageProbe probe, PageProcess process) {
  const char* dir = std::getenv("TAVRIN_INSPECT_DIR");
  if (!dir || !*dir) return 0;
  auto* in = new Inspector{dir, std::move(probe), std::move(process)};
  guint id = g_unix_signal_add_full(G_PRIORITY_DEFAULT, SIGUSR1, onSignal, in,
                                    +[](gpointer data) { delete static_cast<Inspector*>(data); });
  // Until now the signal would have ended the process: tell the test it may send it.
  writeWhole(std::filesystem::path(dir) / "ready", std::to_string(::getpid()));
  return id;
}

}  // namespace tv::shell
