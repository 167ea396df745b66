// Kernel event objects and the waits on them (CreateEventW, SetEvent,
// ResetEvent, WaitForSingleObject, WaitForMultipleObjects).
#pragma once

#include <memory>

#include "sim/base/handles.h"

namespace tv::sim {

class Event : public KernelObject {
 public:
  Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  void set();
  void reset();

 private:
  friend struct EventWaits;
  bool manualReset_;
  bool signaled_;
};

// Timed waits measure their limit on the wait clock (host.h), so a test that
// advances the tick (control::advanceTick) ends them without waiting in real
// time; a suspend does not. Called by advanceTick to wake the waits.
void wakeTimedWaits();

// A new event with a handle of its own (the caller closes it with
// CloseHandle, or keeps the object and drops the handle).
void* createEvent(bool manualReset, bool signaled);

}  // namespace tv::sim
