/*
 * Installs a Wintun library's bytes into a folder and, only once that has succeeded, hands the
 * installed path and the digest to the Wintun binding.
 */
#include "tunnel/testbed/wintun_library.h"

#include "wintun/install.h"
#include "wintun/wintun.h"

namespace tv::tunnel::testbed {

Status useWintunLibrary(std::span<const uint8_t> library, const std::string& folder) {
  const std::string digest = wintun::sha256Hex(library);
  auto path = wintun::installLibrary(library, digest, folder);
  if (!path) return fail(path.error());
  wintun::SetDLLPath(*path, digest);
  return {};
}

Status useSimulatedWintun(const std::string& folder) { return useWintunLibrary(wintun::embeddedLibrary(), folder); }

}  // namespace tv::tunnel::testbed
