// What the notification fan-out holds, for tests: registrations per kind.
#pragma once

#include <cstddef>

namespace tv::winipcfg::detail {

size_t interfaceRegistrations();
size_t routeRegistrations();

}  // namespace tv::winipcfg::detail
