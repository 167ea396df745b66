// The groundwork of the kill switch: one dynamic session, the package's own
// provider and sublayer, one transaction around the work, and the pieces
// every filter uses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string_view>
#include <vector>

#include "firewall/syscalls.h"
#include "firewall/types.h"
#include "sys/error.h"

namespace tv::firewall {

struct baseObjects {
  Guid provider;
  Guid filters;  // the sublayer that holds every filter
};

// Opens the local engine with a dynamic session that waits for the
// transaction lock without a time limit.
Result<EngineHandle> createWfpSession();

// Adds a provider and a sublayer (weight 0xFFFF) under GUIDs new each time.
Result<baseObjects> registerBaseObjects(EngineHandle engine);

// Runs `body` inside one transaction: either everything it added stays, or
// the transaction is aborted and nothing does.
Status runTransaction(EngineHandle engine, const std::function<Status(EngineHandle)>& body);

// Display texts as zero-terminated UTF-16, kept where raw() points.
struct DisplayData {
  std::unique_ptr<char16_t[]> name;
  std::unique_ptr<char16_t[]> description;
  wtFwpmDisplayData0 raw() const { return {name.get(), description.get()}; }
};
// An empty description gives an empty text; a zero character in either text
// is ERROR_INVALID_PARAMETER.
Result<DisplayData> createWtFwpmDisplayData0(std::string_view name, std::string_view description);

// A system error gains "Firewall error at <file>:<line>: " with the caller's
// location ("at unknown location" when there is none); every other error,
// wrapped ones included, is returned as it is.
Error wrapErr(Error err, std::source_location where = std::source_location::current());

// A weight range 0-15 as FWP_UINT8: higher wins within the sublayer.
wtFwpValue0 filterWeight(uint8_t weight);

// The engine's application identifier of this executable; freed with
// FwpmFreeMemory0 when the owner goes.
struct EngineMemoryDeleter {
  void operator()(wtFwpByteBlob* p) const;
};
using AppID = std::unique_ptr<wtFwpByteBlob, EngineMemoryDeleter>;
Result<AppID> getCurrentProcessAppID();

// A self-relative descriptor granting FWP_ACTRL_MATCH_FILTER to this
// process's service SID when it runs as a service, else to its user.
Result<std::vector<uint8_t>> getCurrentProcessSecurityDescriptor();

}  // namespace tv::firewall
