// The application controller: the one object that owns what the page shows,
// changes it under its lock, and hands each new state to the page.
//
// Lock order: mu, then the store's lock; never the reverse. mu is never held
// across a backend request, a tunnel start or stop, or a wait on another task.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "api/client.h"
#include "app/clock.h"
#include "app/uistate.h"
#include "store/store.h"
#include "tunnel/tunnel.h"

namespace tv::app {

using Push = std::function<void(std::string)>;

// What the creator gives the controller besides the store: the tunnel (the
// real one, or a scripted one in tests), the clock, and the backend
// client's time-out (shortened only by tests).
struct Deps {
  std::shared_ptr<tunnel::Runner> tunnel;
  std::shared_ptr<Clock> clock;
  std::chrono::milliseconds apiTimeout = api::kTimeout;
  // How long Shutdown waits, in all, for the worker's tunnel stop and the
  // background tasks.
  std::chrono::milliseconds shutdownWait = std::chrono::seconds(25);
};

class App : public std::enable_shared_from_this<App> {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The page's first state. Starts a background refresh when signed in;
  // emits nothing itself.
  uiState Init();

  // ---- page operations: window thread, return at once ----
  void Login(const std::string& code);
  void Refresh();
  void Select(const std::string& code);
  // Emits nothing: the page switches its texts itself.
  void SetLang(const std::string& lang);
  void SetKillSwitch(bool on);
  void Dismiss();
  void Connect();
  void Disconnect();
  void Logout();
  // The last call, when the window has closed: cancels the backend requests
  // in flight, stops the tunnel through the worker (directly if the worker
  // has not done so in time), waits for the background tasks, and releases
  // the push; all within shutdownWait. Emits nothing.
  void Shutdown();

 private:
  friend std::shared_ptr<App> NewApp(std::shared_ptr<store::Store>, std::string, Push, Deps);
  App(std::shared_ptr<store::Store> st, Push push, Deps deps);

  // ---- connection work ----
  // On the worker: keys, the backend's connect, the tunnel start.
  void doConnect(int64_t myGen, const std::string& country, bool killSwitch);
  // One per started tunnel, on its own thread: ticks once a second.
  void monitor(int64_t myGen);
  // Account refresh (explicit: asked for by the user).
  void refresh(bool explicitRefresh);
  // Runs `task` on a background thread of its own that keeps the App alive.
  // Counted, so that Shutdown can wait for it; once Shutdown has begun no
  // task starts.
  void spawn(std::function<void(const std::shared_ptr<App>&)> task);

  // ---- called with mu held ----
  // A copy of state with nowMs and killSwitchPending filled in.
  uiState snapshotLocked() const;
  // Serialises a snapshot and hands the push text to the page.
  void emitLocked();
  // Puts an operation on the worker's queue. Never blocks and never drops:
  // past kOpsRoom pending operations it keeps the operation and logs.
  void enqueueLocked(std::function<void()> op);
  // Shows an API failure; signs out when the session has expired.
  void handleAPIErrorLocked(const tv::Error& err);
  // Abandons the connection: gen + 1 and a tunnel stop queued.
  void stopTunnelLocked();

  static constexpr size_t kOpsRoom = 32;

  mutable std::mutex mu;
  const std::shared_ptr<store::Store> st;
  std::shared_ptr<api::Client> api;
  const std::shared_ptr<tunnel::Runner> tun;
  const std::shared_ptr<Clock> clock;

  // Guarded by mu.
  uiState state;
  bool ksActive = false;
  bool refreshing = false;
  // The session the refresh in flight belongs to; a refresh of an older
  // session neither blocks nor clears a newer one's.
  uint64_t refreshSession = 0;
  // Every sign-in and sign-out starts a new one, so that answers to an
  // older session's requests are recognised and dropped.
  uint64_t session = 0;
  Clock::TimePoint connectedAt{};
  int64_t gen = 0;
  // The running monitor's wake-up, raised when its connection is abandoned.
  std::shared_ptr<tunnel::Wakeup> monitorWake;
  // The page delivery; released by Shutdown once no task can reach it. Set
  // `closed` makes emission a no-op: the window is gone.
  Push push;
  bool closed = false;

  const std::chrono::milliseconds shutdownWait;


  // The operation queue; its lock is taken after mu, never before, and is
  // not held while an operation runs. The worker shares it rather than the
  // App, so the worker may outlive an App whose last owner was an operation.
  struct OpQueue {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<std::function<void()>> ops;
    bool stopping = false;
    bool overflowLogged = false;
    bool workerDone = false;  // the worker has returned (tests wait for it)
  };
  static void workerLoop(const std::shared_ptr<OpQueue>& q);

  // The background tasks that run now. Its lock is taken after mu, never
  // before. Shared with the tasks, which end after their App reference.
  struct Tasks {
    std::mutex mu;
    std::condition_variable changed;
    size_t running = 0;
    uint64_t started = 0;
    bool closed = false;
  };
  // Waits until no task runs or `deadline` passes; true when none runs.
  bool awaitTasks(std::chrono::steady_clock::time_point deadline);

  const std::shared_ptr<OpQueue> queue_ = std::make_shared<OpQueue>();
  const std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
  std::thread worker_;

  friend struct AppProbe;  // the tests' view of the insides
};

// Makes the controller from the opened store; cannot fail. Emits nothing.
std::shared_ptr<App> NewApp(std::shared_ptr<store::Store> st, std::string baseURL, Push push, Deps deps);

// The two-letter code of the user's Windows interface language; "uz" for
// every language the page has no texts for.
std::string systemLang();
// The code for a Windows language identifier (its low 10 bits decide).
std::string langForId(uint16_t langId);

// The page's error for an operation's failure; none for no failure.
std::optional<uiError> toUIError(const tv::Error* err);
inline std::optional<uiError> toUIError(const tv::Error& err) { return toUIError(&err); }

}  // namespace tv::app
