#include "awg/clock.h"

#ifdef _WIN32
#include "sys/winapi.h"
#else
#include <time.h>
#endif

namespace tv::awg {

Time SystemClock::now() const {
#ifdef _WIN32
  return std::chrono::milliseconds(sys::getTickCount64());
#else
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
#endif
}

int64_t SystemClock::wallNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace tv::awg
