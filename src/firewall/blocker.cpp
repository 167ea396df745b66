#include "firewall/firewall.h"

namespace tv::firewall {

Status EnableFirewall(uint64_t, bool, std::span<const std::vector<uint8_t>>) {
  return fail("The firewall is not available in this build");
}

void DisableFirewall() {}

}  // namespace tv::firewall
