// What the notification fan-out holds, for tests: registrations per kind,
// and the way it makes the thread of each delivery.
#pragma once

#include <cstddef>
#include <functional>

namespace tv::winipcfg::detail {

size_t interfaceRegistrations();
size_t routeRegistrations();

// Runs `task` on a new detached thread; fails the way std::thread does, by
// throwing std::system_error when the system has no thread to give.
using ThreadMaker = void (*)(std::function<void()> task);
// nullptr returns to std::thread.
void setThreadMaker(ThreadMaker maker);

}  // namespace tv::winipcfg::detail
