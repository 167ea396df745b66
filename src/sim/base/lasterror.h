// The thread's last error, as GetLastError and SetLastError see it.
#pragma once

#include <cstdint>

namespace tv::sim {

void setLastError(uint32_t code);
uint32_t lastError();

}  // namespace tv::sim
