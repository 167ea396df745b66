// Top-level windows are system-wide: every process's windows are published
// under the sim root, one record file per window named by its handle, with
// the owner's process and thread, the socket its requests go to, the window
// class and the title. The
// owner holds an exclusive flock on the record for as long as the window is
// published, so a record whose lock is free is the leftover of a process that
// ended; whoever meets one removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "sys/error.h"

namespace tv::sim::windows::records {

struct Record {
  uintptr_t window = 0;
  pid_t owner = 0;
  uint32_t thread = 0;  // the thread that made it
  std::string socket;   // file name in folder()
  std::string className;
  std::string title;
};

// The folder of this user's records and sockets, made on first use.
Result<std::string> folder();

inline constexpr uint32_t kHandlesPerProcess = 1024;

// A handle no other live process can be using: this process's id and a
// counter, within 32 significant bits as handles are on 64-bit Windows.
uintptr_t handleFor(uint32_t counter);

// Publishes a window of this process: its thread, class and title.
Status publish(uintptr_t window, const Record& record);
// Republishes a published window under a new title.
Status retitle(uintptr_t window, std::string_view title);
// Withdraws it; false when it was not published.
bool unpublish(uintptr_t window);
// Withdraws every window of this process; returns how many there were.
size_t unpublishAll();

// The live record of a window of another process.
std::optional<Record> lookup(uintptr_t window);
// The live records of other processes' windows, in handle order.
std::vector<Record> others();

}  // namespace tv::sim::windows::records
