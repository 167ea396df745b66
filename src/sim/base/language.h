// The user's interface language, taken from the POSIX locale.
#pragma once

#include <cstdint>
#include <string_view>

namespace tv::sim {

// The Windows language identifier of a locale name such as "ru_RU.UTF-8",
// "uz_UZ@cyrillic" or "fr"; en-US (0x0409) for "C", "POSIX", an empty or an
// unknown name.
uint16_t langIdForLocale(std::string_view locale);

// The test override, else LC_ALL, LC_MESSAGES or LANG (the first that is set
// and not empty).
uint16_t userUILanguage();

}  // namespace tv::sim
