// Change notifications: any number of registered functions per kind over at
// most one system subscription per kind. Each notification reaches every
// function on a task of its own, with one shared copy of the row.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "sys/log.h"

#include "winipcfg/notify_state.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {
namespace {

// The state of one kind. Lock order: registration, then dispatch.
template <class Record>
struct Kind {
  std::mutex registration;
  std::mutex dispatch;
  // Keyed by identity; the set keeps its records alive until they unregister.
  std::map<const Record*, std::shared_ptr<Record>> records;  // guarded by dispatch
  void* handle = nullptr;     // guarded by registration
};

// Never destroyed: the system may call the entry points until the process ends.
Kind<InterfaceChangeCallback>& interfaceKind() {
  static auto* k = new Kind<InterfaceChangeCallback>;
  return *k;
}
Kind<RouteChangeCallback>& routeKind() {
  static auto* k = new Kind<RouteChangeCallback>;
  return *k;
}

void detachedThread(std::function<void()> task) { std::thread(std::move(task)).detach(); }

std::atomic<detail::ThreadMaker> threadMaker{&detachedThread};

// The system thread that calls us must never see an exception: a thread that
// cannot be made becomes an error value here.
Status startThread(std::function<void()> task) {
  try {
    threadMaker.load(std::memory_order_acquire)(std::move(task));
  } catch (const std::system_error& e) {
    return fail(errorf("creating a notification thread: %s", e.what()));
  }
  return {};
}

// Hands `row` to every registered record on a fresh task each. The count is
// taken before the thread starts (so that its end cannot come first) and
// given back when there is no thread: a dropped delivery must not keep
// Unregister waiting.
template <class Record, class Row>
void dispatch(Kind<Record>& kind, const Row* row, MibNotificationType type) {
  if (!row) return;  // only the initial notification comes without a row, and it is never asked for
  auto copy = std::make_shared<const Row>(*row);
  std::lock_guard lock(kind.dispatch);
  for (const auto& [key, r] : kind.records) {
    r->wait.add();
    auto started = startThread([r, copy, type] {
      r->cb(type, *copy);
      r->wait.done();
    });
    if (started) continue;
    r->wait.done();
    log::printf("change notification dropped: %v", started.error());
  }
}

void interfaceChanged(void*, MibIPInterfaceRow* row, MibNotificationType type) {
  dispatch(interfaceKind(), row, type);
}

void routeChanged(void*, MibIPforwardRow2* row, MibNotificationType type) { dispatch(routeKind(), row, type); }

template <class Record, class Subscribe>
Result<std::shared_ptr<Record>> registerCallback(Kind<Record>& kind, std::shared_ptr<Record> rec,
                                                 Subscribe subscribe) {
  std::lock_guard reg(kind.registration);
  std::lock_guard disp(kind.dispatch);
  kind.records.emplace(rec.get(), rec);
  if (!kind.handle) {
    if (uint32_t code = subscribe(&kind.handle)) {
      kind.records.erase(rec.get());
      kind.handle = nullptr;
      return failSystem(code);
    }
  }
  return rec;
}

template <class Record>
Status unregisterCallback(Kind<Record>& kind, Record* rec) {
  std::lock_guard reg(kind.registration);
  bool cancel;
  {
    std::lock_guard disp(kind.dispatch);
    kind.records.erase(rec);
    cancel = kind.records.empty() && kind.handle;
  }
  rec->wait.waitZero();
  if (cancel) {
    if (auto s = iphlp::check(iphlp::cancelMibChangeNotify2(kind.handle)); !s) return s;
    kind.handle = nullptr;
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<InterfaceChangeCallback>> RegisterInterfaceChangeCallback(InterfaceChangeFn cb) {
  return registerCallback(interfaceKind(), std::make_shared<InterfaceChangeCallback>(std::move(cb)),
                          [](void** handle) {
                            return iphlp::notifyIpInterfaceChange(AF_UNSPEC_, &interfaceChanged, nullptr, 0, handle);
                          });
}

Result<std::shared_ptr<RouteChangeCallback>> RegisterRouteChangeCallback(RouteChangeFn cb) {
  return registerCallback(routeKind(), std::make_shared<RouteChangeCallback>(std::move(cb)), [](void** handle) {
    return iphlp::notifyRouteChange2(AF_UNSPEC_, &routeChanged, nullptr, 0, handle);
  });
}

namespace detail {

template <class Record>
size_t registrations(Kind<Record>& kind) {
  std::lock_guard lock(kind.dispatch);
  return kind.records.size();
}

size_t interfaceRegistrations() { return registrations(interfaceKind()); }
size_t routeRegistrations() { return registrations(routeKind()); }

void setThreadMaker(ThreadMaker maker) {
  threadMaker.store(maker ? maker : &detachedThread, std::memory_order_release);
}

}  // namespace detail

Status InterfaceChangeCallback::Unregister() { return unregisterCallback(interfaceKind(), this); }
Status RouteChangeCallback::Unregister() { return unregisterCallback(routeKind(), this); }

}  // namespace tv::winipcfg
