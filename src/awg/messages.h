// Sizes and offsets of the four WireGuard messages (all integers
// little-endian) and the protocol's limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tv::awg {

using Time = std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr size_t kInitiationSize = 148;
constexpr size_t kResponseSize = 92;
constexpr size_t kCookieReplySize = 64;
constexpr size_t kTransportHeader = 16;
constexpr size_t kTransportMin = kTransportHeader + 16;

// Initiation: type 0, sender 4, ephemeral 8, static 40, timestamp 88, mac1 116, mac2 132.
constexpr size_t kInitSender = 4, kInitEphemeral = 8, kInitStatic = 40, kInitTimestamp = 88;
constexpr size_t kInitMac1 = 116, kInitMac2 = 132;
// Response: type 0, sender 4, receiver 8, ephemeral 12, empty 44, mac1 60, mac2 76.
constexpr size_t kRespSender = 4, kRespReceiver = 8, kRespEphemeral = 12, kRespEmpty = 44;
constexpr size_t kRespMac1 = 60, kRespMac2 = 76;
// Cookie reply: type 0, receiver 4, nonce 8, cookie 32.
constexpr size_t kCookieReceiver = 4, kCookieNonce = 8, kCookieSealed = 32;
// Transport: type 0, receiver 4, counter 8, sealed packet 16.
constexpr size_t kDataReceiver = 4, kDataCounter = 8;

constexpr uint64_t kRekeyAfterMessages = uint64_t(1) << 60;
constexpr uint64_t kRejectAfterMessages = ~uint64_t(0) - (uint64_t(1) << 13);  // 2^64 - 2^13 - 1
constexpr Time kRekeyAfterTime = 120s;
constexpr Time kRejectAfterTime = 180s;
constexpr Time kRekeyAttemptTime = 90s;
constexpr Time kRekeyTimeout = 5s;
constexpr Time kKeepaliveTimeout = 10s;
constexpr Time kCookieRefreshTime = 120s;
constexpr Time kMaxJitter = 333ms;
constexpr Time kInitiationFloodGap = 50ms;
constexpr int kMaxHandshakeAttempts = int(kRekeyAttemptTime / kRekeyTimeout);
constexpr size_t kMaxStagedPackets = 128;
constexpr size_t kMaxDatagram = 1280;  // what the obfuscation sizes must fit in

inline uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint64_t getU64(const uint8_t* p) { return uint64_t(getU32(p)) | uint64_t(getU32(p + 4)) << 32; }
inline void putU64(uint8_t* p, uint64_t v) {
  putU32(p, uint32_t(v));
  putU32(p + 4, uint32_t(v >> 32));
}

}  // namespace tv::awg
