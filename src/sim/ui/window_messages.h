// What one process asks of another process's window travels to the owner,
// as a window message does on Windows: over a Unix SOCK_SEQPACKET socket in
// the records' folder that the owner listens on in a thread of its own. The
// owner applies the request to its model (and so to its host) and answers at
// once; a sender whose owner does not answer gives up after a bounded wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

#include "sys/error.h"
#include "sys/winapi_types.h"

namespace tv::sim::windows::messages {

enum class Op : uint32_t { Show = 1, Foreground = 2, Query = 3, Move = 4 };

inline constexpr uint32_t kMagic = 0x31575654;  // "TVW1"

struct Request {
  uint32_t magic = kMagic;
  Op op = Op::Query;
  uint64_t window = 0;
  int32_t command = 0;  // Show: the SW_* command
  int32_t x = 0, y = 0, cx = 0, cy = 0;  // Move
  uint32_t flags = 0;                    // Move: the SWP_* flags
  uint64_t insertAfter = 0;              // Move
};
struct Reply {
  uint32_t error = 0;       // a Windows error code, 0 for success
  uint32_t wasVisible = 0;  // Show
  sys::Rect rect{};         // Query, Move
  uint32_t dpi = 0;         // Query: 0 for the default
  uint32_t reserved = 0;
};
static_assert(std::is_trivially_copyable_v<Request> && sizeof(Request) == 48);
static_assert(std::is_trivially_copyable_v<Reply> && sizeof(Reply) == 32);

// Runs on the listener's thread, with no lock of the messages held.
using Server = Reply (*)(const Request&);

// The name of this process's socket in `dir`, listening from the first call
// on; each successful call is matched by one release(), and the listener
// ends with the last.
Result<std::string> acquire(const std::string& dir, Server serve);
void release();
// Ends the listener however many acquisitions are open.
void stopAll();

// How a sender waits for the owner: for its answer within the reply wait
// (ERROR_TIMEOUT past it), for as long as the owner takes (as a message sent
// to a hung window waits on Windows), or not at all (a posted request: the
// reply is a success once the request is queued).
enum class Wait { Bounded, Unbounded, Posted };
// Sends a request to the owner listening on `socket` in `dir` and returns
// its reply. An owner that is gone fails with ERROR_INVALID_WINDOW_HANDLE,
// one that does not answer in time with ERROR_TIMEOUT.
Result<Reply> send(const std::string& dir, const std::string& socket, const Request& request,
                   Wait wait = Wait::Bounded);
// How long send() waits for an answer; zero gives back the default (5 s).
void setReplyWait(std::chrono::milliseconds wait);

}  // namespace tv::sim::windows::messages
