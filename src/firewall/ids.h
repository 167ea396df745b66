// Published identifiers and flags of the filtering platform that the kill
// switch uses: layers, condition fields, session and filter flags.
#pragma once

#include <cstdint>

#include "sys/guid.h"

namespace tv::firewall {

// Layers: the four ALE authorisation layers.
inline constexpr Guid FWPM_LAYER_ALE_AUTH_CONNECT_V4{
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
// The connect layers see outbound connections and the accept layers inbound ones. A filter sits in
// one layer, so a rule for both directions and both IP versions takes four filters.
inline constexpr Guid FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4{
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x2e, 0x48, 0x7b, 0x86, 0x50}};
// IPv6 has layers of its own: a block added only to the V4 layers would leave IPv6 traffic open.
inline constexpr Guid FWPM_LAYER_ALE_AUTH_CONNECT_V6{
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
inline constexpr Guid FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6{
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};

// Condition fields.
inline constexpr Guid FWPM_CONDITION_ALE_APP_ID{
    0xd78e1e87, 0x8644, 0x4ea5, {0x94, 0x37, 0xd8, 0x09, 0xec, 0xef, 0xc9, 0x71}};
// Compared by access check against a security descriptor, not by equality of names. The service
// permit pairs it with the application field, so program and account must both match.
inline constexpr Guid FWPM_CONDITION_ALE_USER_ID{
    0xaf043a0a, 0xb34d, 0x4f86, {0x97, 0x9c, 0xc9, 0x03, 0x71, 0xaf, 0x6e, 0x66}};
// A set of bits, so permitLoopback matches it with FWP_MATCH_FLAGS_ALL_SET; plain equality would
// fail whenever another flag is set too.
inline constexpr Guid FWPM_CONDITION_FLAGS{
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
// Takes the adapter's LUID as a 64-bit value, which is handed over by reference.
inline constexpr Guid FWPM_CONDITION_IP_LOCAL_INTERFACE{
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
inline constexpr Guid FWPM_CONDITION_IP_PROTOCOL{
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
inline constexpr Guid FWPM_CONDITION_IP_LOCAL_ADDRESS{
    0xd9ee00de, 0xc1ef, 0x4617, {0xbf, 0xe3, 0xff, 0xd8, 0xf5, 0xa0, 0x89, 0x57}};
// The value's type has to fit the layer: a 32-bit number for IPv4, a 16-byte array or an address
// with prefix for IPv6.
inline constexpr Guid FWPM_CONDITION_IP_REMOTE_ADDRESS{
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
inline constexpr Guid FWPM_CONDITION_IP_LOCAL_PORT{
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
// Remote means the other end in both directions, so port 53 here is the DNS server's port at the
// connect and accept layers alike.
inline constexpr Guid FWPM_CONDITION_IP_REMOTE_PORT{
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};
inline constexpr Guid FWPM_CONDITION_INTERFACE_TYPE{
    0xdaf8cd14, 0xe09e, 0x4c93, {0xa5, 0xae, 0xc5, 0xc1, 0x3b, 0x73, 0xff, 0xca}};
// At the ALE layers ICMP type and code travel in the port fields.
inline constexpr Guid FWPM_CONDITION_ICMP_TYPE = FWPM_CONDITION_IP_LOCAL_PORT;
// Being the same key as the port field, it needs a protocol condition beside it. Without one, a
// type of 133 would also match local port 133.
inline constexpr Guid FWPM_CONDITION_ICMP_CODE = FWPM_CONDITION_IP_REMOTE_PORT;

// Objects added through such a session vanish when its handle is closed, which is what
// DisableFirewall relies on.
inline constexpr uint32_t FWPM_SESSION_FLAG_DYNAMIC = 0x1;
// Makes the decision a hard one, so that ordinary filters in later sublayers don't turn the
// service's permit into a block.
inline constexpr uint32_t FWPM_FILTER_FLAG_CLEAR_ACTION_RIGHT = 0x8;
inline constexpr uint32_t FWP_CONDITION_FLAG_IS_LOOPBACK = 0x1;
inline constexpr uint32_t FWP_ACTRL_MATCH_FILTER = 0x1;
inline constexpr uint32_t RPC_C_AUTHN_WINNT = 10;
// Given as the session's transaction wait, it makes a begin call wait as long as another
// transaction holds the lock.
inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFF;

// Error codes of the engine (FWP_E_*).
inline constexpr uint32_t FWP_E_CONDITION_NOT_FOUND = 0x80320002;
inline constexpr uint32_t FWP_E_LAYER_NOT_FOUND = 0x80320004;
inline constexpr uint32_t FWP_E_PROVIDER_NOT_FOUND = 0x80320005;
inline constexpr uint32_t FWP_E_SUBLAYER_NOT_FOUND = 0x80320007;
inline constexpr uint32_t FWP_E_ALREADY_EXISTS = 0x80320009;
inline constexpr uint32_t FWP_E_NO_TXN_IN_PROGRESS = 0x8032000D;
inline constexpr uint32_t FWP_E_TXN_IN_PROGRESS = 0x8032000E;
inline constexpr uint32_t FWP_E_TIMEOUT = 0x80320012;
inline constexpr uint32_t FWP_E_NULL_POINTER = 0x8032001C;
inline constexpr uint32_t FWP_E_INVALID_FLAGS = 0x8032001E;
inline constexpr uint32_t FWP_E_NULL_DISPLAY_NAME = 0x80320023;
inline constexpr uint32_t FWP_E_INVALID_ACTION_TYPE = 0x80320024;
inline constexpr uint32_t FWP_E_INVALID_WEIGHT = 0x80320025;
inline constexpr uint32_t FWP_E_MATCH_TYPE_MISMATCH = 0x80320026;
inline constexpr uint32_t FWP_E_TYPE_MISMATCH = 0x80320027;
inline constexpr uint32_t FWP_E_INVALID_PARAMETER = 0x80320035;
inline constexpr uint32_t RPC_S_UNKNOWN_AUTHN_SERVICE = 1747;

}  // namespace tv::firewall
