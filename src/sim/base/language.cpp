/*
 * Turns a POSIX locale name into a Windows language identifier and chooses the one reported as the
 * user's. userUILanguage takes the override if there is one, else passes a locale variable to
 * langIdForLocale, which splits the name and searches kTable. Nothing is cached, so a changed
 * override or environment shows at the next call. The override is atomic, so tests may set it
 * while other threads read it.
 */
#include "sim/base/language.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>

#include "sim/base/control.h"

namespace tv::sim {
namespace {

struct Entry {
  // Codes are compared exactly after the input's case is folded, so rows need a lowercase language
  // and an uppercase country.
  const char* language;  // ISO 639 code
  const char* country;   // ISO 3166 code; nullptr for the language's default
  // The low ten bits are the primary language and the bits above them the sublanguage: 0x0809 is
  // language 0x09 (English) with sublanguage 2 (GB).
  uint16_t id;
};

// Defaults come first for each language; a country the table does not know
// falls back to its language's default.
constexpr Entry kTable[] = {
    {"en", nullptr, 0x0409}, {"en", "US", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09},
    {"en", "CA", 0x1009},    {"en", "NZ", 0x1409}, {"en", "IE", 0x1809}, {"en", "ZA", 0x1C09},
    {"en", "IN", 0x4009},    {"en", "SG", 0x4809},
    {"ru", nullptr, 0x0419}, {"ru", "RU", 0x0419}, {"ru", "MD", 0x0819},
    {"uz", nullptr, 0x0443}, {"uz", "UZ", 0x0443},
    {"ar", nullptr, 0x0401}, {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801}, {"ar", "EG", 0x0C01},
    {"ar", "LY", 0x1001},    {"ar", "DZ", 0x1401}, {"ar", "MA", 0x1801}, {"ar", "TN", 0x1C01},
    {"ar", "OM", 0x2001},    {"ar", "YE", 0x2401}, {"ar", "SY", 0x2801}, {"ar", "JO", 0x2C01},
    {"ar", "LB", 0x3001},    {"ar", "KW", 0x3401}, {"ar", "AE", 0x3801}, {"ar", "BH", 0x3C01},
    {"ar", "QA", 0x4001},
    {"zh", nullptr, 0x0804}, {"zh", "CN", 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0C04},
    {"zh", "SG", 0x1004},    {"zh", "MO", 0x1404},
    {"hi", nullptr, 0x0439}, {"hi", "IN", 0x0439},
    {"fr", nullptr, 0x040C}, {"fr", "FR", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C},
    {"fr", "CH", 0x100C},    {"fr", "LU", 0x140C}, {"fr", "MC", 0x180C},
    {"de", nullptr, 0x0407}, {"de", "DE", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07},
    {"es", nullptr, 0x0C0A}, {"es", "ES", 0x0C0A}, {"es", "MX", 0x080A},
    {"pt", nullptr, 0x0416}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816},
    {"it", nullptr, 0x0410}, {"ja", nullptr, 0x0411}, {"ko", nullptr, 0x0412}, {"nl", nullptr, 0x0413},
    {"pl", nullptr, 0x0415}, {"tr", nullptr, 0x041F}, {"uk", nullptr, 0x0422}, {"be", nullptr, 0x0423},
    {"fa", nullptr, 0x0429}, {"kk", nullptr, 0x043F}, {"ky", nullptr, 0x0440}, {"tg", nullptr, 0x0428},
    {"tk", nullptr, 0x0442}, {"az", nullptr, 0x042C}, {"ka", nullptr, 0x0437}, {"hy", nullptr, 0x042B},
    {"he", nullptr, 0x040D}, {"ur", nullptr, 0x0420}, {"bn", nullptr, 0x0445}, {"id", nullptr, 0x0421},
    {"vi", nullptr, 0x042A}, {"th", nullptr, 0x041E}, {"sv", nullptr, 0x041D}, {"fi", nullptr, 0x040B},
    {"da", nullptr, 0x0406}, {"nb", nullptr, 0x0414}, {"cs", nullptr, 0x0405}, {"el", nullptr, 0x0408},
    {"hu", nullptr, 0x040E}, {"ro", nullptr, 0x0418}, {"bg", nullptr, 0x0402},
};

constexpr uint16_t kEnglishUS = 0x0409;

// -1 means no override; the type is wider than an identifier so that each 16-bit value, 0
// included, stays usable.
std::atomic<int32_t> overrideId{-1};

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string upperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

uint16_t langIdForLocale(std::string_view locale) {
  // language[_COUNTRY][.encoding][@modifier]
  auto at = locale.find('@');
  std::string modifier = at == std::string_view::npos ? "" : lowerAscii(locale.substr(at + 1));
  // npos is the largest value, so min() picks whichever mark comes first and keeps the whole name
  // when there is neither: "fr_CA.UTF-8" leaves "fr_CA".
  auto base = locale.substr(0, std::min(locale.find('.'), at));
  auto us = base.find('_');
  std::string lang = lowerAscii(base.substr(0, us));
  std::string country = us == std::string_view::npos ? "" : upperAscii(base.substr(us + 1));
  // Checked ahead of the table, whose rows know no modifier and would give 0x0443.
  if (lang == "uz" && modifier == "cyrillic") return 0x0843;
  const Entry* fallback = nullptr;
  for (auto& e : kTable) {
    if (lang != e.language) continue;
    if (!e.country) {
      if (!fallback) fallback = &e;
      continue;
    }
    // "de_AT" returns 0x0C07 here; "de_LI" matches no row and ends with the German default,
    // 0x0407.
    if (country == e.country) return e.id;
  }
  return fallback ? fallback->id : kEnglishUS;
}

uint16_t userUILanguage() {
  if (int32_t id = overrideId.load(); id >= 0) return static_cast<uint16_t>(id);
  // The first variable with text decides even if its language is unknown: LC_ALL=C gives en-US
  // although LANG is ru_RU.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(var); v && *v) return langIdForLocale(v);
  return kEnglishUS;
}

namespace control {

void setUILanguage(std::optional<uint16_t> id) { overrideId.store(id ? *id : -1); }

// The sim:: prefix is needed, since the bare name would find this function and recurse.
uint16_t langIdForLocale(std::string_view locale) { return sim::langIdForLocale(locale); }

}  // namespace control
}  // namespace tv::sim
