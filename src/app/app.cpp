/*
 * Builds the controller and runs its work off the caller's thread. Queued operations run one at a
 * time, in order, on a single worker that shares only the queue; each background task gets a
 * detached thread that holds the App and is counted until it ends. State reaches the page as
 * snapshots taken under mu.
 */
#include "app/app.h"

#include "sys/log.h"

namespace tv::app {

App::App(std::shared_ptr<store::Store> store, Push p, Deps deps)
    : st(std::move(store)),
      tun(std::move(deps.tunnel)),
      clock(std::move(deps.clock)),
      push(std::move(p)),
      shutdownWait(deps.shutdownWait) {
  worker_ = std::thread([q = queue_] { workerLoop(q); });
}

App::~App() {
  {
    std::lock_guard lock(queue_->mu);
    queue_->stopping = true;
  }
  queue_->ready.notify_all();
  // The last owner may be an operation on the worker itself.
  if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
  else worker_.join();
}

std::shared_ptr<App> NewApp(std::shared_ptr<store::Store> st, std::string baseURL, Push push, Deps deps) {
  if (!deps.tunnel) deps.tunnel = tunnel::Tunnel::New();
  if (!deps.clock) deps.clock = std::make_shared<SystemClock>();
  auto timeout = deps.apiTimeout;
  // The constructor is private, so make_shared cannot reach it; NewApp is a friend.
  std::shared_ptr<App> a(new App(st, std::move(push), std::move(deps)));
  // The getter reads the token under the store's lock alone.
  std::weak_ptr<store::Store> weak = st;
  a->api = api::Client::New(std::move(baseURL), [weak]() -> std::string {
    auto s = weak.lock();
    if (!s) return {};
    std::lock_guard lock(*s);
    return s->S.Token;
  }, timeout);
  {
    std::lock_guard lock(*st);
    const store::State& p = st->S;
    a->state.Lang = p.Lang;
    a->state.LoggedIn = !p.Token.empty();
    a->state.UserName = p.UserName;
    a->state.Selected = p.Country;
    // With no stored choice the kill switch starts on.
    a->state.KillSwitch = p.KillSwitch.value_or(true);
  }
  // The system's language is shown, not stored.
  if (a->state.Lang.empty()) a->state.Lang = systemLang();
  return a;
}

uiState App::Init() {
  uiState snap;
  {
    std::lock_guard lock(mu);
    snap = snapshotLocked();
  }
  // Spawned after mu is released and the snapshot is taken, so the refresh cannot change the state
  // returned here.
  if (snap.LoggedIn) spawn([](const std::shared_ptr<App>& self) { self->refresh(false); });
  return snap;
}

uiState App::snapshotLocked() const {
  uiState s = state;
  s.NowMs = unixMillis(clock->wallNow());
  s.KillSwitchPending = s.Status != ConnStatus::Off && s.KillSwitch != ksActive;
  return s;
}

void App::emitLocked() {
  if (!closed) push(pushText(snapshotLocked()));
}

void App::enqueueLocked(std::function<void()> op) {
  bool overflow = false;
  {
    std::lock_guard lock(queue_->mu);
    auto& q = *queue_;
    q.ops.push_back(std::move(op));
    // Logs once per pile-up: the 33rd pending operation sets the flag, and only a push that leaves
    // 16 or fewer clears it.
    if (q.ops.size() > kOpsRoom && !q.overflowLogged) overflow = q.overflowLogged = true;
    if (q.ops.size() <= kOpsRoom / 2) q.overflowLogged = false;
  }
  queue_->ready.notify_one();
  if (overflow) log::printf("ops: more than %d operations pending", kOpsRoom);
}

void App::workerLoop(const std::shared_ptr<OpQueue>& q) {
  while (true) {
    // Local to each pass, so the operation and what it captured are destroyed before the next
    // wait, with the queue unlocked. If that ends the App, its destructor can take the lock and
    // set `stopping`, which the next pass sees.
    std::function<void()> op;
    {
      std::unique_lock lock(q->mu);
      q->ready.wait(lock, [&] { return q->stopping || !q->ops.empty(); });
      // Stopping comes before pending work: operations still queued are not run.
      if (q->stopping) {
        q->workerDone = true;
        q->ready.notify_all();
        return;
      }
      op = std::move(q->ops.front());
      q->ops.pop_front();
    }
    op();
  }
}

void App::spawn(std::function<void(const std::shared_ptr<App>&)> task) {
  // The worker may spawn while the App is already ending.
  std::shared_ptr<App> self = weak_from_this().lock();
  if (!self) return;
  auto tasks = tasks_;
  {
    std::lock_guard lock(tasks->mu);
    if (tasks->closed) return;
    // Counted before the thread exists, so awaitTasks cannot see zero while a task is about to
    // start.
    ++tasks->running;
    ++tasks->started;
  }
  std::thread([self = std::move(self), tasks, task = std::move(task)]() mutable {
    task(self);
    // Our reference goes first, so that a task counted as ended no longer
    // keeps the App alive.
    self.reset();
    std::lock_guard lock(tasks->mu);
    --tasks->running;
    tasks->changed.notify_all();
  }).detach();
}

// Must not be called from a spawned task, whose own count would hold `running` above zero until
// the deadline.
bool App::awaitTasks(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(tasks_->mu);
  return tasks_->changed.wait_until(lock, deadline, [&] { return tasks_->running == 0; });
}

}  // namespace tv::app
