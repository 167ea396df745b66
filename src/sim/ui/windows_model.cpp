/*
 * Keeps this process's windows in one in-memory model and carries window operations to them or to
 * other processes' windows. An operation first asks whether the handle is in the model. If it is,
 * the state changes under the model's lock and the host's callback runs after the lock is dropped;
 * if not, the request goes through the window's record and socket to its owner, where serve() runs
 * the same local functions. Registering a window adds it to the model before publishing its
 * record, and unregistering withdraws the record first. The model's mutex is not held while
 * records, sockets or callbacks are used.
 */
#include "sim/ui/windows_model.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim/ui/window_messages.h"
#include "sim/ui/window_records.h"
#include "sys/utf8.h"
#include "sys/winerror.h"

namespace tv::sim::windows {
namespace {

using control::WindowAction;
using control::WindowRequest;
using control::WindowState;

// The host's callback, with a count of calls in flight so that unregistering
// can wait for them.
struct Slot {
  std::mutex mu;
  std::condition_variable idle;
  control::WindowCallback callback;
  // One entry per call in flight, by thread. It is a multiset because a callback may itself cause
  // another request for its window, which puts the same thread in twice.
  std::multiset<std::thread::id> running;
  // Set once by unregisterWindow(); a notify() that already holds the slot but has not started its
  // call then gives up.
  bool closed = false;
};

// The mutex guards every other field. windows, slots, threads and zorder hold the same handles,
// added together in registerWindow() and erased together in unregisterWindow(), so a new
// per-window container needs both places. Model::mu and a Slot::mu are never held together.
struct Model {
  std::mutex mu;
  std::map<uintptr_t, WindowState> windows;
  std::map<uintptr_t, std::shared_ptr<Slot>> slots;
  std::map<uintptr_t, uint32_t> threads;  // the thread that made each window
  std::vector<uintptr_t> zorder;  // top first
  // 0 when no window of this process has the foreground, which ownsForeground() and
  // mayTakeForeground() rely on.
  uintptr_t foreground = 0;
  bool foregroundRight = false;  // given by the test: see mayTakeForeground
  uint32_t counter = 0;  // of handles made
  uint32_t defaultDpi = 96;
  sys::Rect monitor{0, 0, 1920, 1080};
  sys::Rect work{0, 0, 1920, 1040};
};

Model& model() {
  static Model m;
  return m;
}

uintptr_t id(void* w) { return reinterpret_cast<uintptr_t>(w); }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Erasing first keeps each handle in zorder once. With the order A, B, C, raising C gives C, A, B.
// The caller holds m.mu.
void raise(Model& m, uintptr_t w) {
  std::erase(m.zorder, w);
  m.zorder.insert(m.zorder.begin(), w);
}

void activate(Model& m, uintptr_t w) {
  m.foreground = w;
  raise(m, w);
}

// The next visible, not minimised window takes the foreground.
void deactivate(Model& m, uintptr_t w) {
  // Losing the foreground only matters for the window that has it; hiding or minimising a
  // background window leaves the foreground alone.
  if (m.foreground != w) return;
  m.foreground = 0;
  // zorder runs from the top, so the first eligible window is the highest one. It is not raised,
  // since it already stands above the other candidates. If none is eligible the foreground stays
  // 0.
  for (auto other : m.zorder) {
    auto& s = m.windows[other];
    if (other != w && s.visible && !s.minimized) {
      m.foreground = other;
      break;
    }
  }
}

// Folds ASCII letters only, so titles differing in the case of an accented letter do not match.
char16_t fold(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool sameTitle(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return fold(x) == fold(y);
         });
}

// Runs the host's callback with no model lock held.
void notify(void* window, const WindowRequest& request) {
  // The shared pointer keeps the slot alive if the window is unregistered, and its slot erased
  // from the model, while the callback runs.
  std::shared_ptr<Slot> slot;
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    auto it = m.slots.find(id(window));
    if (it == m.slots.end()) return;
    slot = it->second;
  }
  control::WindowCallback cb;
  {
    // The closed check and the entry in running happen under one lock, so unregisterWindow()
    // either stops this call or sees it and waits for it.
    std::lock_guard lock(slot->mu);
    if (slot->closed || !slot->callback) return;
    cb = slot->callback;
    slot->running.insert(std::this_thread::get_id());
  }
  // Runs a copy with no lock held, so the callback may call back into this model, even to
  // unregister the window, which clears the slot's own callback.
  cb(window, request);
  std::lock_guard lock(slot->mu);
  // Erases one entry through its iterator; erasing by value would also drop the entries of outer
  // calls on the same thread.
  slot->running.erase(slot->running.find(std::this_thread::get_id()));
  slot->idle.notify_all();
}

// An absent filter matches everything. Otherwise the whole text must match, compared in UTF-16
// without regard to ASCII case.
bool matches(const std::optional<std::string>& want, const std::string& have) {
  return !want || sameTitle(utf8::toUtf16(*want), utf8::toUtf16(have));
}

// This process's windows in Z order, then other processes' in handle
// order, with their classes and titles.
struct Listed {
  uintptr_t window;
  std::string className, title;
};
std::vector<Listed> listAll() {
  std::vector<Listed> out;
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    for (auto w : m.zorder) out.push_back({w, m.windows[w].className, m.windows[w].title});
  }
  // Reads record files, so it comes after the model's lock is dropped. others() leaves out this
  // process's records, so no window is listed twice.
  for (auto& r : records::others()) out.push_back({r.window, r.className, r.title});
  return out;
}

bool isLocal(void* window) {
  auto& m = model();
  std::lock_guard lock(m.mu);
  return m.windows.contains(id(window));
}

// Applies an SW_* command and returns whether the window was visible before it, or nothing for an
// unknown handle. The host hears of it only after the state has changed.
std::optional<bool> showLocal(void* window, int32_t command) {
  bool was;
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id(window));
    if (it == m.windows.end()) return std::nullopt;
    auto& s = it->second;
    was = s.visible;
    uintptr_t w = id(window);
    switch (command) {
      case sys::kSwHide:
        s.visible = false;
        deactivate(m, w);
        break;
      case sys::kSwShowNormal:
        s.visible = true, s.minimized = false, s.maximized = false;
        activate(m, w);
        break;
      case sys::kSwRestore:
        // Restoring a minimised window brings back its earlier maximised state.
        s.visible = true;
        // A window both maximised and minimised therefore takes two restores to reach its normal
        // size: the first clears minimized, the second maximized.
        if (s.minimized)
          s.minimized = false;
        else
          s.maximized = false;
        activate(m, w);
        break;
      case sys::kSwShowMinimized:
        s.visible = true, s.minimized = true;
        activate(m, w);
        break;
      case sys::kSwMaximize:
        s.visible = true, s.minimized = false, s.maximized = true;
        activate(m, w);
        break;
      // The no-activate commands change neither the foreground nor the Z order.
      case sys::kSwShowNoActivate:
        s.visible = true, s.minimized = false, s.maximized = false;
        break;
      case sys::kSwShow:
        s.visible = true;
        activate(m, w);
        break;
      case sys::kSwMinimize:
      case sys::kSwShowMinNoActive:
        s.visible = true, s.minimized = true;
        deactivate(m, w);
        break;
      case sys::kSwShowNA:
        s.visible = true;
        break;
      default:
        // An unknown command changes nothing and is not passed to the host.
        return was;
    }
  }
  notify(window, WindowRequest{WindowAction::Show, command, {}, 0});
  return was;
}

bool setForegroundLocal(void* window) {
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    if (!m.windows.contains(id(window))) return false;
    activate(m, id(window));
  }
  notify(window, WindowRequest{WindowAction::Foreground, 0, {}, 0});
  return true;
}

// A window whose own dpi is 0 follows the model's default, so a later setDefaultDpi() reaches it
// too. An unknown handle gives 0.
uint32_t dpiLocal(void* window) {
  auto& m = model();
  std::lock_guard lock(m.mu);
  auto it = m.windows.find(id(window));
  if (it == m.windows.end()) return 0;
  return it->second.dpi ? it->second.dpi : m.defaultDpi;
}

std::optional<sys::Rect> rectLocal(void* window) {
  auto& m = model();
  std::lock_guard lock(m.mu);
  auto it = m.windows.find(id(window));
  if (it == m.windows.end()) return std::nullopt;
  return it->second.rect;
}

// Applies the SWP_* flags in a fixed order: size and position, Z order, visibility, then
// activation. Returns the resulting rectangle, or nothing for an unknown handle.
std::optional<sys::Rect> setPosLocal(void* window, void* insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                                     uint32_t flags) {
  sys::Rect r;
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id(window));
    if (it == m.windows.end()) return std::nullopt;
    auto& s = it->second;
    uintptr_t w = id(window);
    // In 64 bits and clamped: callers may pass any coordinates.
    int64_t width = (flags & sys::kSwpNoSize) ? int64_t{s.rect.Right} - s.rect.Left : std::max(cx, 0);
    int64_t height = (flags & sys::kSwpNoSize) ? int64_t{s.rect.Bottom} - s.rect.Top : std::max(cy, 0);
    // The size had to be taken before Left and Top change. With SWP_NOSIZE, a window from 100 to
    // 300 moved to x = 500 keeps its width of 200 and ends at 700.
    if (!(flags & sys::kSwpNoMove)) s.rect.Left = x, s.rect.Top = y;
    // A Left of 2147483647 with a width of 10 gives a Right of 2147483647 instead of overflowing.
    s.rect.Right = clamp32(s.rect.Left + width);
    s.rect.Bottom = clamp32(s.rect.Top + height);
    if (!(flags & sys::kSwpNoZOrder)) {
      // Signed, because the special values include -1 and -2, which no handle of this model
      // equals.
      auto after = reinterpret_cast<intptr_t>(insertAfter);
      if (after == 1) {  // HWND_BOTTOM
        std::erase(m.zorder, w);
        m.zorder.push_back(w);
      } else if (after == 0 || after == -1 || after == -2 || !m.windows.contains(id(insertAfter))) {
        raise(m, w);  // HWND_TOP, HWND_TOPMOST, HWND_NOTOPMOST
      } else {
        std::erase(m.zorder, w);
        auto pos = std::find(m.zorder.begin(), m.zorder.end(), id(insertAfter));
        // Placed just below the anchor: with A, B, C, putting C after A gives A, C, B. If the
        // window names itself as anchor it was just erased, so pos is end() and must not be
        // stepped past.
        m.zorder.insert(pos == m.zorder.end() ? pos : pos + 1, w);
      }
    }
    if (flags & sys::kSwpShowWindow) s.visible = true;
    if (flags & sys::kSwpHideWindow) {
      s.visible = false;
      deactivate(m, w);
    }
    // Comes after the visibility flags, so a window shown by this call can be activated and one
    // hidden by it is not. activate() also raises the window, so the place chosen above lasts only
    // with SWP_NOACTIVATE or for a hidden window.
    if (!(flags & sys::kSwpNoActivate) && s.visible) activate(m, w);
    r = s.rect;
  }
  notify(window, WindowRequest{WindowAction::Move, 0, r, flags});
  return r;
}

using messages::Op;
using messages::Reply;
using messages::Request;

// Answers another process's request for a window of this process.
Reply serve(const Request& req) {
  Reply reply;
  void* w = reinterpret_cast<void*>(static_cast<uintptr_t>(req.window));
  bool known = false;
  switch (req.op) {
    case Op::Show:
      if (auto was = showLocal(w, req.command)) reply.wasVisible = *was, known = true;
      break;
    case Op::Foreground:
      known = setForegroundLocal(w);
      break;
    case Op::Query:
      if (auto r = rectLocal(w)) reply.rect = *r, reply.dpi = dpiLocal(w), known = true;
      break;
    case Op::Move:
      if (auto r = setPosLocal(w, reinterpret_cast<void*>(static_cast<uintptr_t>(req.insertAfter)), req.x, req.y,
                               req.cx, req.cy, req.flags))
        reply.rect = *r, known = true;
      break;
  }
  // Covers a window that is not in the model as well as an op value that no case handles.
  if (!known) reply.error = ERROR_INVALID_WINDOW_HANDLE;
  return reply;
}

// A request for a window of another process, answered by its owner.
Result<Reply> remote(void* window, Request req, messages::Wait wait = messages::Wait::Bounded) {
  // lookup() yields nothing for this process's own records, so a request never goes to this
  // process's own listener.
  auto record = records::lookup(id(window));
  if (!record) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
  auto dir = records::folder();
  if (!dir) return fail(dir.error());
  req.window = id(window);
  auto reply = messages::send(*dir, record->socket, req, wait);
  if (!reply) return fail(reply.error());
  // The owner's refusal arrives as a successful reply with an error code in it; here it becomes a
  // failure like the others.
  if (reply->error) return failSystem(reply->error);
  return reply;
}

// Other processes see the window from now on. When the sim root cannot take
// the record, the window still works for this process alone.
void publish(uintptr_t w, const WindowState& state, uint32_t thread) {
  auto dir = records::folder();
  if (!dir) return;
  // Each published window holds one acquisition of the listener. It is given back below when the
  // record cannot be written, and otherwise in withdraw().
  auto socket = messages::acquire(*dir, &serve);
  if (!socket) return;
  records::Record r;
  r.thread = thread;
  r.socket = *socket;
  r.className = state.className;
  r.title = state.title;
  if (!records::publish(w, r)) messages::release();
}

void withdraw(uintptr_t w) {
  // Released only if a record was really withdrawn. After resetDefaults() has unpublished
  // everything and stopped the listener, unregistering an old window must not release again.
  if (records::unpublish(w)) messages::release();
}

}  // namespace

// Searches one snapshot of all windows, starting behind `after` when given. No match is a success
// holding null, while an `after` that is not listed is an error. The snapshot is new on each call,
// so windows restacked between calls can be met twice or passed over.
Result<void*> find(const std::optional<std::string>& className, const std::optional<std::string>& title,
                   void* after) {
  auto all = listAll();
  auto it = all.begin();
  if (after) {
    it = std::find_if(all.begin(), all.end(), [&](const Listed& l) { return l.window == id(after); });
    if (it == all.end()) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
    ++it;
  }
  for (; it != all.end(); ++it)
    if (matches(className, it->className) && matches(title, it->title)) return reinterpret_cast<void*>(it->window);
  return nullptr;
}

// For a remote window the record alone answers, so this works even when the owner does not respond
// to messages.
Result<Owner> owner(void* window) {
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    if (auto it = m.threads.find(id(window)); it != m.threads.end())
      return Owner{static_cast<uint32_t>(getpid()), it->second};
  }
  auto record = records::lookup(id(window));
  if (!record) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
  return Owner{static_cast<uint32_t>(record->owner), record->thread};
}

// For a remote window this takes a reply from its owner; one that does not answer within the reply
// wait counts as not existing.
bool exists(void* window) { return isLocal(window) || remote(window, Request{.op = Op::Query}).has_value(); }

Result<bool> show(void* window, int32_t command, bool async) {
  if (isLocal(window)) {
    auto was = showLocal(window, command);
    if (!was) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
    // An asynchronous call reports true for success, not the earlier visibility, although a local
    // window is changed at once.
    return async || *was;
  }
  if (async) {
    if (!records::lookup(id(window))) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
    auto posted = remote(window, Request{.op = Op::Show, .command = command}, messages::Wait::Posted);
    if (!posted) return fail(posted.error());
    return true;
  }
  // Waits for as long as the owner takes, because the result is the visibility the owner saw
  // before the change.
  auto reply = remote(window, Request{.op = Op::Show, .command = command}, messages::Wait::Unbounded);
  if (!reply) return fail(reply.error());
  return reply->wasVisible != 0;
}

Status setForeground(void* window) {
  if (isLocal(window)) {
    if (!mayTakeForeground()) return failSystem(ERROR_ACCESS_DENIED);
    return setForegroundLocal(window) ? Status{} : failSystem(ERROR_INVALID_WINDOW_HANDLE);
  }
  // Looked up before the right is checked, so that a bad handle is reported as such even to a
  // process that may not take the foreground.
  if (!records::lookup(id(window))) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
  if (!mayTakeForeground()) return failSystem(ERROR_ACCESS_DENIED);
  // The system activates the window; its thread learns of it when it next
  // reads its messages.
  auto posted = remote(window, Request{.op = Op::Foreground}, messages::Wait::Posted);
  if (!posted) return fail(posted.error());
  return {};
}

Result<uint32_t> dpi(void* window) {
  if (isLocal(window)) {
    uint32_t d = dpiLocal(window);
    if (!d) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
    return d;
  }
  auto reply = remote(window, Request{.op = Op::Query});
  if (!reply) return fail(reply.error());
  return reply->dpi;
}

Result<sys::Rect> rect(void* window) {
  if (isLocal(window)) {
    auto r = rectLocal(window);
    if (!r) return failSystem(ERROR_INVALID_WINDOW_HANDLE);
    return *r;
  }
  auto reply = remote(window, Request{.op = Op::Query});
  if (!reply) return fail(reply.error());
  return reply->rect;
}

Status setPos(void* window, void* insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy, uint32_t flags) {
  if (isLocal(window))
    return setPosLocal(window, insertAfter, x, y, cx, cy, flags) ? Status{} : failSystem(ERROR_INVALID_WINDOW_HANDLE);
  auto reply = remote(window, Request{.op = Op::Move,
                                      .x = x,
                                      .y = y,
                                      .cx = cx,
                                      .cy = cy,
                                      .flags = flags,
                                      .insertAfter = id(insertAfter)});
  if (!reply) return fail(reply.error());
  return {};
}

bool ownsForeground() {
  auto& m = model();
  std::lock_guard lock(m.mu);
  return m.foreground != 0;
}

// A process may pass the foreground on when one of its windows has it, or when the test granted
// the right through setForegroundRight().
bool mayTakeForeground() {
  auto& m = model();
  std::lock_guard lock(m.mu);
  return m.foreground != 0 || m.foregroundRight;
}

sys::Rect monitor() {
  auto& m = model();
  std::lock_guard lock(m.mu);
  return m.monitor;
}

sys::Rect workArea() {
  auto& m = model();
  std::lock_guard lock(m.mu);
  return m.work;
}

// Restores the settings but leaves the windows, their callbacks and the foreground in the model.
void resetDefaults() {
  {
    auto& m = model();
    std::lock_guard lock(m.mu);
    m.defaultDpi = 96;
    m.foregroundRight = false;
    m.monitor = {0, 0, 1920, 1080};
    m.work = {0, 0, 1920, 1040};
  }
  // The sim root may change next: windows left behind stay this process's
  // own, and the listener ends.
  records::unpublishAll();
  messages::stopAll();
  // A zero wait selects the default reply wait.
  messages::setReplyWait({});
}

}  // namespace tv::sim::windows

namespace tv::sim::control {

using windows::Slot;

void* registerWindow(const WindowState& state, WindowCallback onRequest) {
  auto& m = windows::model();
  uintptr_t w = 0;
  auto thread = static_cast<uint32_t>(::syscall(SYS_gettid));
  {
    std::lock_guard lock(m.mu);
    // Handles repeat after 1024 counter values, so one still in use is skipped and one full round
    // proves that none is free. A handle contains the process id and is never 0, so w == 0 can
    // mean "not found yet".
    for (uint32_t tries = 0; tries < windows::records::kHandlesPerProcess && !w; ++tries)
      if (uintptr_t h = windows::records::handleFor(m.counter++); !m.windows.contains(h)) w = h;
    if (!w) return nullptr;  // every handle of this process is in use
    m.windows[w] = state;
    auto slot = std::make_shared<Slot>();
    slot->callback = std::move(onRequest);
    m.slots[w] = slot;
    m.threads[w] = thread;
    // A new window goes on top even when hidden; only a visible, not minimised one also takes the
    // foreground.
    m.zorder.insert(m.zorder.begin(), w);
    if (state.visible && !state.minimized) m.foreground = w;
  }
  // The window is in the model before its record appears, so a request arriving at once finds it.
  windows::publish(w, state, thread);
  return reinterpret_cast<void*>(w);
}

// Takes over the host's own view of the window. The callback is not run, so a host may call this
// from inside it. Apart from the class the whole state is replaced, including a dpi set by
// setWindowDpi(). Becoming visible neither raises the window nor gives it the foreground.
void updateWindow(void* window, const WindowState& state) {
  auto& m = windows::model();
  bool retitled = false;
  {
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(windows::id(window));
    if (it == m.windows.end()) return;
    retitled = it->second.title != state.title;
    std::string className = std::move(it->second.className);  // a window keeps its class
    it->second = state;
    it->second.className = std::move(className);
    if (!state.visible || state.minimized) windows::deactivate(m, windows::id(window));
  }
  // The record carries only the title of what can change here, so other updates need no file
  // write.
  if (retitled) (void)windows::records::retitle(windows::id(window), state.title);
}

void unregisterWindow(void* window) {
  // Withdrawn first, so that other processes stop finding the window before it leaves the model.
  windows::withdraw(windows::id(window));
  std::shared_ptr<Slot> slot;
  {
    auto& m = windows::model();
    std::lock_guard lock(m.mu);
    uintptr_t w = windows::id(window);
    // Must run before the erasures so that the foreground passes to another window rather than
    // staying on a dead handle.
    windows::deactivate(m, w);
    m.windows.erase(w);
    m.threads.erase(w);
    std::erase(m.zorder, w);
    auto it = m.slots.find(w);
    // An unknown or already unregistered handle ends here, with nothing to wait for.
    if (it == m.slots.end()) return;
    slot = it->second;
    m.slots.erase(it);
  }
  std::unique_lock lock(slot->mu);
  slot->closed = true;
  // A callback that unregisters its own window must not wait for itself.
  auto self = std::this_thread::get_id();
  // On return no other thread is inside the callback, so the host may free what it uses. The
  // caller must hold no lock that a running callback needs, or this wait does not end.
  slot->idle.wait(lock, [&] {
    return std::all_of(slot->running.begin(), slot->running.end(), [&](auto t) { return t == self; });
  });
  slot->callback = nullptr;
}

std::optional<WindowState> windowState(void* window) {
  auto& m = windows::model();
  std::lock_guard lock(m.mu);
  auto it = m.windows.find(windows::id(window));
  if (it == m.windows.end()) return std::nullopt;
  return it->second;
}

void* foregroundWindow() {
  auto& m = windows::model();
  std::lock_guard lock(m.mu);
  return reinterpret_cast<void*>(m.foreground);
}

void setDefaultDpi(uint32_t dpi) {
  auto& m = windows::model();
  std::lock_guard lock(m.mu);
  m.defaultDpi = dpi;
}

void setWindowDpi(void* window, uint32_t dpi) {
  auto& m = windows::model();
  std::lock_guard lock(m.mu);
  auto it = m.windows.find(windows::id(window));
  if (it != m.windows.end()) it->second.dpi = dpi;
}

void setMonitor(sys::Rect monitorRect, sys::Rect workArea) {
  auto& m = windows::model();
  std::lock_guard lock(m.mu);
  m.monitor = monitorRect;
  m.work = workArea;
}

void setWindowReplyWait(std::chrono::milliseconds wait) { windows::messages::setReplyWait(wait); }

void setForegroundRight(bool right) {
  auto& m = windows::model();
  std::lock_guard lock(m.mu);
  m.foregroundRight = right;
}

}  // namespace tv::sim::control
