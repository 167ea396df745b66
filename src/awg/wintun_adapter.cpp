/*
 * Carries packets between the tunnel and a Wintun ring session, and lets another thread close that
 * session while reads and writes are in progress. The factory at the end builds adapter, session
 * and quit event in that order and hands all three to one object. Each read or write first
 * registers as a user under the mutex. Closing sets the closed mark, signals the quit event, waits
 * for the user count to reach zero, and only then ends the session.
 */
#include "awg/wintun_adapter.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "sys/format.h"
#include "sys/lasterror.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/winapi.h"
#include "sys/winerror.h"
#include "wintun/wintun.h"

namespace tv::awg {
namespace {


sys::Proc<void*(void*, int32_t, int32_t, const char16_t*)> kCreateEventW("kernel32.dll", "CreateEventW");
sys::Proc<int32_t(void*)> kSetEvent("kernel32.dll", "SetEvent");
sys::Proc<uint32_t(uint32_t, void* const*, int32_t, uint32_t)> kWaitForMultipleObjects("kernel32.dll",
                                                                                        "WaitForMultipleObjects");

// A reader looks at the closed mark at least this often, so that a close
// whose wake-up (SetEvent) failed still ends it.
constexpr uint32_t kReadWaitSliceMs = 1000;

Error closedError() { return errorf("adapter closed: %w", Error::system(ERROR_HANDLE_EOF)); }

class WintunAdapter final : public Adapter {
 public:
  WintunAdapter(std::unique_ptr<wintun::Adapter> adapter, wintun::Session session, sys::UniqueHandle quit,
                size_t mtu)
      : adapter_(std::move(adapter)), session_(session), quit_(std::move(quit)), mtu_(mtu) {
    // Kept as a copy so that luid() never has to touch the adapter, which close() may be shutting
    // down on another thread.
    luid_ = adapter_->LUID();
  }
  ~WintunAdapter() override { (void)close(); }

  // Polls the ring first and waits only when it is empty; a timed-out wait just loops and polls
  // again. With `wait` false an empty ring gives 0. A packet larger than `buf` is logged and
  // skipped, never truncated: 1500 bytes into a 1420-byte buffer copies nothing and the loop takes
  // the next packet.
  Result<size_t> read(std::span<uint8_t> buf, bool wait) override {
    Use use(*this);
    if (!use) return fail(closedError());
    for (;;) {
      if (closed_.load()) return fail(closedError());
      auto p = session_.ReceivePacket();
      if (p) {
        size_t n = p->size();
        bool fits = n <= buf.size();
        if (fits) std::memcpy(buf.data(), p->data(), n);
        // The packet's bytes belong to the ring, so they go back only after the copy, and also
        // when the packet did not fit; otherwise its space would stay occupied.
        session_.ReleaseReceivePacket(*p);
        if (fits) return n;
        log::printf("wintun: dropped a %d-byte packet larger than the buffer", n);
        continue;
      }
      uint32_t code = p.error().systemCode();
      if (code == ERROR_HANDLE_EOF) return fail(closedError());
      if (code != ERROR_NO_MORE_ITEMS) return fail(errorf("wintun receive: %w", p.error()));
      if (!wait) return 0;
      void* events[2] = {session_.ReadWaitEvent(), quit_.get()};
      uint32_t w = kWaitForMultipleObjects(2, events, 0, kReadWaitSliceMs);
      // When both events are set the wait reports the lower index, the packet event, so the closed
      // mark is checked as well.
      if (w == sys::kWaitObject0 + 1 || closed_.load()) return fail(closedError());
      if (w != sys::kWaitObject0 && w != sys::kWaitTimeout)
        return fail(errorf("wintun wait: %w", Error::system(sys::lastError().get())));
    }
  }

  Status write(std::span<const uint8_t> packet) override {
    Use use(*this);
    if (!use) return fail(closedError());
    auto buf = session_.AllocateSendPacket(static_cast<uint32_t>(packet.size()));
    if (!buf) {
      // A full ring means the system is not keeping up: the packet is
      // dropped, as a congested link would.
      if (buf.error().systemCode() == ERROR_BUFFER_OVERFLOW) return {};
      if (buf.error().systemCode() == ERROR_HANDLE_EOF) return fail(closedError());
      return fail(errorf("wintun send: %w", buf.error()));
    }
    std::memcpy(buf->data(), packet.data(), packet.size());
    session_.SendPacket(*buf);
    return {};
  }

  size_t mtu() const override {
    size_t m = mtu_.load();
    // Zero stands for "not set", so forceMtu(0) brings the default back.
    return m ? m : kDefaultMtu;
  }
  void forceMtu(size_t mtu) override { mtu_.store(mtu); }
  uint64_t luid() const override { return closed_.load() ? 0 : luid_; }

  Status close() override {
    // The exchange lets just one caller do the teardown; later calls, the destructor's included,
    // return at once.
    if (closed_.exchange(true)) return {};
    if (!kSetEvent(quit_.get()))  // a reader then sees the mark within a slice
      log::printf("wintun: waking the reader: %v", Error::system(sys::lastError().get()));
    {
      // The session may only end once no reader or writer is inside it.
      std::unique_lock lock(mu_);
      idle_.wait(lock, [this] { return users_ == 0; });
    }
    // Readers wait on the quit event and use the session, so both may go only after the count has
    // reached zero.
    session_.End();
    (void)adapter_->Close();
    quit_.reset();
    return {};
  }

 private:
  // Counts a reader or writer inside the session; false once closed.
  class Use {
   public:
    explicit Use(WintunAdapter& a) : a_(a) {
      std::lock_guard lock(a_.mu_);
      // Mark and count are handled under one lock: a user is either counted before close() checks
      // the count, or sees the mark and stays out. The count can therefore only fall once close()
      // is waiting.
      ok_ = !a_.closed_.load();
      if (ok_) ++a_.users_;
    }
    ~Use() {
      if (!ok_) return;
      std::lock_guard lock(a_.mu_);
      if (--a_.users_ == 0) a_.idle_.notify_all();
    }
    explicit operator bool() const { return ok_; }

   private:
    WintunAdapter& a_;
    bool ok_;
  };

  std::unique_ptr<wintun::Adapter> adapter_;
  wintun::Session session_;
  sys::UniqueHandle quit_;
  std::atomic<size_t> mtu_;
  uint64_t luid_ = 0;
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::condition_variable idle_;
  int users_ = 0;
};

}  // namespace

Result<std::unique_ptr<Adapter>> createWintunAdapter(const std::string& name, const Guid* requestedGuid,
                                                     size_t mtu) {
  sys::lastError();  // resolved before any call whose error it reads
  auto adapter = wintun::CreateAdapter(name, "WireGuard", requestedGuid);
  if (!adapter) return fail(adapter.error());
  auto session = (*adapter)->StartSession(kWintunRingCapacity);
  if (!session) return fail(errorf("wintun session: %w", session.error()));
  // Manual-reset and initially unset: once signalled it stays so, and a reader that starts waiting
  // late still wakes.
  sys::UniqueHandle quit(kCreateEventW(nullptr, 1, 0, nullptr));
  if (!quit) {
    // No WintunAdapter exists yet whose close() would end the session, so this path does it.
    session->End();
    return fail(errorf("wintun quit event: %w", Error::system(sys::lastError().get())));
  }
  return std::make_unique<WintunAdapter>(std::move(*adapter), *session, std::move(quit), mtu);
}

}  // namespace tv::awg
