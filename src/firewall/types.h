// Filtering Platform records, declared with the published layouts so that
// they can be passed to fwpuclnt.dll as they are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sys/guid.h"

namespace tv::firewall {

using wtFwpDataType = uint32_t;
// Mirrors the engine's C structures field by field, so a record filled in here needs no
// conversion. The filter ties them together: it names its layer and sublayer by key, carries its
// weight as a typed value and points to an array of conditions, each with a typed value of its
// own. The records own nothing they point to, so that data must live until the engine call
// returns. The asserts hold the 64-bit layout and stop the build when a checked size or offset
// moves.
inline constexpr wtFwpDataType FWP_EMPTY = 0;
inline constexpr wtFwpDataType FWP_UINT8 = 1;
inline constexpr wtFwpDataType FWP_UINT16 = 2;
inline constexpr wtFwpDataType FWP_UINT32 = 3;
// Unlike the smaller integers, a 64-bit one is passed as a pointer to the number.
inline constexpr wtFwpDataType FWP_UINT64 = 4;
inline constexpr wtFwpDataType FWP_BYTE_ARRAY16_TYPE = 11;
inline constexpr wtFwpDataType FWP_BYTE_BLOB_TYPE = 12;
inline constexpr wtFwpDataType FWP_SECURITY_DESCRIPTOR_TYPE = 14;
inline constexpr wtFwpDataType FWP_V4_ADDR_MASK = 0x100;
inline constexpr wtFwpDataType FWP_V6_ADDR_MASK = 0x101;

using wtFwpMatchType = uint32_t;
inline constexpr wtFwpMatchType FWP_MATCH_EQUAL = 0;
// Matches when every bit of the condition's value is set in the field: 0x3 matches 0x7 but not
// 0x1.
inline constexpr wtFwpMatchType FWP_MATCH_FLAGS_ALL_SET = 6;

using wtFwpActionType = uint32_t;
inline constexpr wtFwpActionType FWP_ACTION_BLOCK = 0x1001;
inline constexpr wtFwpActionType FWP_ACTION_PERMIT = 0x1002;

struct wtFwpmDisplayData0 {  // FWPM_DISPLAY_DATA0
  // The engine refuses to add an object whose name is null.
  char16_t* name;
  char16_t* description;
};
static_assert(sizeof(wtFwpmDisplayData0) == 16);

struct wtFwpByteBlob {  // FWP_BYTE_BLOB
  uint32_t size;
  uint8_t* data;
};
static_assert(sizeof(wtFwpByteBlob) == 16 && offsetof(wtFwpByteBlob, data) == 8);

struct wtFwpByteArray16 {  // FWP_BYTE_ARRAY16
  uint8_t byteArray16[16];
};
static_assert(sizeof(wtFwpByteArray16) == 16);

struct wtFwpV4AddrAndMask {  // FWP_V4_ADDR_AND_MASK
  uint32_t addr;
  uint32_t mask;
};
static_assert(sizeof(wtFwpV4AddrAndMask) == 8);

// The address is in network byte order. With bytes only there is no padding, hence the size of 17.
struct wtFwpV6AddrAndMask {  // FWP_V6_ADDR_AND_MASK
  uint8_t addr[16];
  uint8_t prefixLength;
};
static_assert(sizeof(wtFwpV6AddrAndMask) == 17);

// FWP_VALUE0 and FWP_CONDITION_VALUE0: a type and either an integer of up to
// 32 bits held in place or a reference to the data.
struct wtFwpValue0 {
  wtFwpDataType _type;
  // _type decides how this is read. Port 53 is FWP_UINT16 with 53 stored here; for a reference,
  // the pointer itself is stored as a number.
  uint64_t value;  // the union; integers sit in its low bytes
};
using wtFwpConditionValue0 = wtFwpValue0;
static_assert(sizeof(wtFwpValue0) == 16 && offsetof(wtFwpValue0, value) == 8);

// The key and match type take 20 bytes, and 4 bytes of padding bring the value to offset 24.
struct wtFwpmFilterCondition0 {  // FWPM_FILTER_CONDITION0
  Guid fieldKey;
  wtFwpMatchType matchType;
  wtFwpConditionValue0 conditionValue;
};
static_assert(sizeof(wtFwpmFilterCondition0) == 40);
static_assert(offsetof(wtFwpmFilterCondition0, conditionValue) == 24);

struct wtFwpmSession0 {  // FWPM_SESSION0
  Guid sessionKey;
  wtFwpmDisplayData0 displayData;
  uint32_t flags;
  uint32_t txnWaitTimeoutInMSec;
  uint32_t processId;
  void* sid;
  char16_t* username;
  int32_t kernelMode;
};
static_assert(sizeof(wtFwpmSession0) == 72);
static_assert(offsetof(wtFwpmSession0, flags) == 32 && offsetof(wtFwpmSession0, sid) == 48);

struct wtFwpmProvider0 {  // FWPM_PROVIDER0
  Guid providerKey;
  wtFwpmDisplayData0 displayData;
  uint32_t flags;
  wtFwpByteBlob providerData;
  char16_t* serviceName;
};
static_assert(sizeof(wtFwpmProvider0) == 64 && offsetof(wtFwpmProvider0, providerData) == 40);

struct wtFwpmSublayer0 {  // FWPM_SUBLAYER0
  Guid subLayerKey;
  wtFwpmDisplayData0 displayData;
  uint32_t flags;
  Guid* providerKey;
  wtFwpByteBlob providerData;
  // Sublayers with a higher weight are evaluated first.
  uint16_t weight;
};
static_assert(sizeof(wtFwpmSublayer0) == 72 && offsetof(wtFwpmSublayer0, weight) == 64);

struct wtFwpmAction0 {  // FWPM_ACTION0
  wtFwpActionType _type;
  // Follows _type directly at offset 4, which gives 4 + 16 = 20 bytes.
  Guid filterType;  // or calloutKey
};
static_assert(sizeof(wtFwpmAction0) == 20);

struct wtFwpmFilter0 {  // FWPM_FILTER0
  Guid filterKey;
  wtFwpmDisplayData0 displayData;
  uint32_t flags;
  Guid* providerKey;
  wtFwpByteBlob providerData;
  Guid layerKey;
  Guid subLayerKey;
  // With FWP_UINT8, a number from 0 to 15 picks a weight range and the engine works out the weight
  // within it.
  wtFwpValue0 weight;
  // Must equal the number of elements at filterCondition, as the engine has no other way to know
  // the array's end.
  uint32_t numFilterConditions;
  wtFwpmFilterCondition0* filterCondition;
  wtFwpmAction0 action;
  // Two 64-bit words rather than a Guid, to get the union's 8-byte alignment. The action ends at
  // 128 + 20 = 148, where a Guid would start; this starts at 152.
  uint64_t providerContextKey[2];  // union with rawContext
  Guid* reserved;
  // This and effectiveWeight are filled in by the engine, not by the caller who adds the filter.
  uint64_t filterID;
  wtFwpValue0 effectiveWeight;
};
static_assert(sizeof(wtFwpmFilter0) == 200);
static_assert(offsetof(wtFwpmFilter0, layerKey) == 64 && offsetof(wtFwpmFilter0, weight) == 96);
static_assert(offsetof(wtFwpmFilter0, filterCondition) == 120 && offsetof(wtFwpmFilter0, action) == 128);
static_assert(offsetof(wtFwpmFilter0, providerContextKey) == 152 && offsetof(wtFwpmFilter0, filterID) == 176);

}  // namespace tv::firewall
