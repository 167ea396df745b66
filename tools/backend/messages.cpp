/*
 * Maps a refusal's reason code to the text shown to people, through one fixed table that refusal()
 * and the access part of Service::me() both rely on.
 */
#include "backend/messages.h"

#include <utility>

namespace tv::backend {

// The result points into string literals, so it stays valid for the whole run and needs no copy.
std::string_view messageFor(std::string_view reason) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"auth", "Kod noto'g'ri yoki sessiya tugagan. Qaytadan kiring"},
      {"blocked", "Hisobingiz bloklangan. Administratorga murojaat qiling"},
      {"throttled", "Urinishlar juda ko'p. Birozdan so'ng qayta urinib ko'ring"},
      {"expired", "Obuna muddati tugagan. Iltimos, obunani yangilang"},
      {"no_subscription", "Faol obuna yo'q. Iltimos, obuna sotib oling"},
      {"quota", "Trafik limiti tugagan"},
      {"country", "Bu davlat tarifingizga kirmaydi"},
      {"no_server", "Bu davlatda hozircha server yo'q"},
      {"key_in_use", "Bu kalit boshqa qurilmada ishlatilmoqda. Chiqib, qaytadan kiring"},
      {"device_limit", "Qurilmalar soni limitga yetgan. Boshqa qurilmada hisobdan chiqing"},
      {"server_unreachable", "VPN server javob bermayapti. Keyinroq urinib ko'ring"},
      {"no_address", "Bo'sh manzil qolmadi. Keyinroq urinib ko'ring"},
      {"bad_request", "Noto'g'ri so'rov"},
      {"not_found", "Topilmadi"},
      {"internal", "Serverda xatolik yuz berdi"},
  };
  for (auto& [r, text] : kTexts)
    if (r == reason) return text;
  // A reason without an entry still gets a general text, so callers need not handle an empty
  // result.
  return "Xatolik yuz berdi";
}

}  // namespace tv::backend
