// The backend stand-in with its VPN side (server "de-1" of country "DE") in
// the first namespace of a pair, for the namespace tests of the tunnel.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "awg/netns.h"  // tests/awg

namespace tv::tunnel::test {

inline constexpr const char* kAccessCode = "TEST-PEER-0001";

// The stand-in's data: one account, one country, one server whose endpoint
// is `endpoint`, with obfuscation.
nlohmann::json backendData(const awg::test::KeyPair& server, const std::string& endpoint);

// Writes the data into `dir` and starts the backend in namespace a, with
// its API on addrA:8787 and the server's TUN device "tvsrv"; waits until
// both answer. The pid (the process is ended by the pair), or an error
// text in `error`.
pid_t startBackend(awg::test::NetnsPair& ns, const std::filesystem::path& dir, std::string& error);

// The API's base URL as the second namespace reaches it.
inline std::string backendURL(const awg::test::NetnsPair& ns) { return "http://" + ns.addrA + ":8787"; }

}  // namespace tv::tunnel::test
