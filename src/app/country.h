// Which server country stays selected after the list changes.
#pragma once

#include <string>
#include <vector>

#include "api/types.h"

namespace tv::app {

// `current` when it is in the list, available and allowed; else the first
// such country; else "".
std::string pickCountry(const std::vector<api::Country>& countries, const std::string& current);

inline bool usable(const api::Country& c) { return c.Available && c.Allowed; }

}  // namespace tv::app
