// The UDP side of the device: one socket per address family on a port of
// the device's choosing, batched receive and send, and the per-family
// "send only through interface N" and "drop this family" switches.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "awg/endpoint.h"
#include "sys/error.h"

namespace tv::awg {

struct BindMessage {
  uint8_t* data = nullptr;
  size_t size = 0;  // capacity on receive, length on send
  Endpoint peer;    // source on receive, destination on send
};

// Pins a family's socket to an interface. Index 0 removes the pin; while
// blackhole is set the family's outgoing packets are dropped without error.
// Fails while the bind is closed. A refused pin changes nothing, except that
// a blackhole asked for holds at once. The pin and the blackhole stay with
// the bind: the sockets of a later open get them before they carry anything
// (one that cannot be pinned then drops until the next pin holds).
class InterfaceBinding {
 public:
  virtual ~InterfaceBinding() = default;
  virtual Status bindSocketToInterface4(uint32_t index, bool blackhole) = 0;
  virtual Status bindSocketToInterface6(uint32_t index, bool blackhole) = 0;
};

// The mark of a receive that failed because the bind was closed: the one
// failure that ends a receive lane. Every other failure is of the moment
// (a network going away under the socket) and the lane tries again.
struct BindClosed : ErrorDetail {};
Error bindClosedError();
bool isBindClosed(const Error& e);

class Bind {
 public:
  virtual ~Bind() = default;
  // Opens the sockets on `port` (0: any free one); returns the port in use.
  virtual Result<uint16_t> open(uint16_t port) = 0;
  // Closes the sockets; blocked receives return an error. Idempotent.
  virtual Status close() = 0;
  // Receive lanes of the open bind (one per socket); each has its own thread.
  virtual int lanes() const = 0;
  // Blocks until at least one datagram arrives on the lane; fills sizes and
  // sources; returns how many, or 0 when the socket only reported a problem
  // with an earlier datagram. Fails with bindClosedError() once closed.
  virtual Result<size_t> receive(int lane, std::span<BindMessage> msgs) = 0;
  virtual Status send(std::span<const BindMessage> msgs) = 0;
  virtual Status setMark(uint32_t mark) = 0;
  // The interface binding, or nullptr when this bind has none.
  virtual InterfaceBinding* interfaceBinding() { return nullptr; }
};

// The platform's UDP bind (Linux sockets with recvmmsg/sendmmsg, or Winsock).
std::unique_ptr<Bind> createDefaultBind();

}  // namespace tv::awg
