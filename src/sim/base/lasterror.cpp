/*
 * Keeps one error code per thread, zero until that thread sets one.
 */
#include "sim/base/lasterror.h"

namespace tv::sim {
namespace {
thread_local uint32_t tlsLastError = 0;
}

void setLastError(uint32_t code) { tlsLastError = code; }
uint32_t lastError() { return tlsLastError; }

}  // namespace tv::sim
