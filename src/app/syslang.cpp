/*
 * Chooses the interface language from the Windows display language.
 */
#include "app/app.h"
#include "sys/winapi.h"

namespace tv::app {

std::string langForId(uint16_t langId) {
  // The low ten bits are the primary language: 0x0419 gives 25, "ru".
  switch (langId & 0x3ff) {
    case 1: return "ar";
    case 4: return "zh";
    case 9: return "en";
    case 12: return "fr";
    case 25: return "ru";
    case 57: return "hi";
    default: return "uz";
  }
}

std::string systemLang() { return langForId(sys::getUserDefaultUILanguage()); }

}  // namespace tv::app
