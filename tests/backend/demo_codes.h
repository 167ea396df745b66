// The documented access codes of the demo data (tools/backend/README.md).
#pragma once

namespace tv::backend::test {

inline constexpr const char* kDemo = "TAVR-DEMO-2026";          // standard plan, works
inline constexpr const char* kPremium = "PREM-DEMO-2026";       // every country, unlimited
inline constexpr const char* kBlocked = "BLOK-DEMO-2026";
inline constexpr const char* kExpired = "ESKI-DEMO-2026";
inline constexpr const char* kNoSubscription = "OBUN-DEMO-2026";
inline constexpr const char* kQuota = "LIMT-DEMO-2026";
inline constexpr const char* kDeviceLimit = "QURI-DEMO-2026";   // one device, taken
inline constexpr const char* kKeyOwner = "KALI-DEMO-2026";      // owns kOwnedKey
inline constexpr const char* kOwnedKey = "siJ5HZuhn4rM46nL49VWuZmiEUqugXIDKuYEzPfyf2Y=";
inline constexpr const char* kFullAccountKey = "6LeNxiyyWuWSww99Bsy3WbXry8XiT09CaY5YGogjnls=";

}  // namespace tv::backend::test
