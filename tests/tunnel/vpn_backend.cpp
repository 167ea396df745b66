/*
 * Prepares and launches the backend process for the namespace tests. Fresh server keys go into the
 * JSON data, the data into a file, and the program is started on that file in the first namespace.
 * The pid is handed out only after the API and then the VPN device have shown up.
 */
#include "tunnel/vpn_backend.h"

#include <fstream>

namespace tv::tunnel::test {

using nlohmann::json;

json backendData(const awg::test::KeyPair& server, const std::string& endpoint) {
  return json{
      {"address_pool", "10.8.0.0/16"},
      {"countries", {{{"code", "DE"}, {"name", "Germaniya"}}}},
      {"plans", {{{"id", "p"}, {"name", "P"}, {"countries", {"DE"}}}}},
      {"servers",
       {{{"id", "de-1"},
         {"country", "DE"},
         {"endpoint", endpoint},
         {"listen", "0.0.0.0:51820"},
         {"public_key", server.pub},
         {"private_key", server.priv},
         {"dns", "10.8.0.1"},
         {"mtu", 1420},
         {"obfuscation",
          {{"Jc", 3}, {"Jmin", 40}, {"Jmax", 70}, {"S1", 52}, {"S2", 17}, {"H1", 1376515412},
           {"H2", 2025318377}, {"H3", 843926150}, {"H4", 1599271264}}}}}},
      {"accounts",
       {{{"code", kAccessCode}, {"name", "E2E"}, {"plan", "p"}, {"ends_at", "in 30 days"}, {"quota_bytes", 0},
         {"max_devices", 3}}}}};
}

pid_t startBackend(awg::test::NetnsPair& ns, const std::filesystem::path& dir, std::string& error) {
  awg::test::KeyPair server = awg::test::makeKeys();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the backend is spawned to read it.
  std::ofstream(dir / "data.json") << backendData(server, ns.addrA + ":51820").dump();
  pid_t pid = ns.spawnWatched(ns.a, {TAVRIN_BACKEND_PATH, "--data", (dir / "data.json").string(), "--listen",
                                     ns.addrA + ":8787", "--quiet", "--vpn", "de-1", "--vpn-if", "tvsrv"});
  if (pid <= 0) {
    error = "the backend could not be started";
  } else if (!ns.waitLine(pid, "http://", 60)) {  // its first line: it listens, its VPN side is up
    error = "the backend did not start";
  } else if (!ns.waitFor("ip -n " + ns.a + " addr show tvsrv | grep -q 10.8.0.1/16", 5)) {
    error = "the backend's VPN side did not start";
  }
  // `error` is set here but not cleared, so it must come in empty: an old text would turn a good
  // start into -1.
  return error.empty() ? pid : -1;
}

}  // namespace tv::tunnel::test
