// The GTK window in the simulated Windows' window model: the model learns the
// window's title and rectangle, and what the program asks of the model
// (SetWindowPos, ShowWindow, SetForegroundWindow) happens to the real window.
#include "linux_host/sim_window.h"

#include <gtk/gtk.h>

#include <map>
#include <mutex>
#include <thread>

#include "shell/window_class.h"
#include "sim/ui/ui_control.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"

namespace tv::shell {
namespace {

namespace control = sim::control;

// Live registrations; a request that arrives late finds its window gone.
std::mutex regMu;
std::map<void*, GtkWindow*> registered;
std::thread::id gtkThread;  // the thread that registered, which runs GTK

GtkWindow* lookup(void* handle) {
  std::lock_guard lock(regMu);
  auto it = registered.find(handle);
  return it == registered.end() ? nullptr : it->second;
}

// The outer rectangle: the frame when a window manager draws one.
sys::Rect outerRect(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  GdkRectangle r{};
  if (gdk) {
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
  }
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// How much the frame adds to the window's own size.
std::pair<int32_t, int32_t> frameExtra(GtkWindow* w) {
  sys::Rect outer = outerRect(w);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  return {std::max(outer.width() - width, 0), std::max(outer.height() - height, 0)};
}

void report(void* handle, GtkWindow* w, const sys::Rect& rect) {
  auto state = control::windowState(handle);
  if (!state) return;
  state->rect = rect;
  state->visible = gtk_widget_get_visible(GTK_WIDGET(w));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
    auto flags = gdk_window_get_state(gdk);
    state->minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
    state->maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
  }
  control::updateWindow(handle, *state);
}

gboolean onConfigure(GtkWidget* widget, GdkEvent*, gpointer handle) {
  if (lookup(handle)) report(handle, GTK_WINDOW(widget), outerRect(GTK_WINDOW(widget)));
  return FALSE;
}

void apply(void* handle, const control::WindowRequest& req) {
  GtkWindow* w = lookup(handle);
  if (!w) return;
  switch (req.action) {
    case control::WindowAction::Move:
      if (!(req.flags & sys::kSwpNoSize)) {
        auto [extraW, extraH] = frameExtra(w);
        gtk_window_resize(w, std::max(req.rect.width() - extraW, 1), std::max(req.rect.height() - extraH, 1));
      }
      if (!(req.flags & sys::kSwpNoMove)) gtk_window_move(w, req.rect.Left, req.rect.Top);
      break;
    case control::WindowAction::Show:
      switch (req.showCommand) {
        case sys::kSwHide:
          gtk_widget_hide(GTK_WIDGET(w));
          break;
        case sys::kSwMinimize:
        case sys::kSwShowMinimized:
        case sys::kSwShowMinNoActive:
          gtk_window_iconify(w);
          break;
        case sys::kSwMaximize:
          gtk_window_maximize(w);
          break;
        case sys::kSwRestore:
          if (gtk_widget_get_window(GTK_WIDGET(w)) &&
              (gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(w))) & GDK_WINDOW_STATE_ICONIFIED))
            gtk_window_deiconify(w);
          else
            gtk_window_unmaximize(w);
          gtk_widget_show(GTK_WIDGET(w));
          break;
        default:
          gtk_widget_show(GTK_WIDGET(w));
          break;
      }
      break;
    case control::WindowAction::Foreground:
      gtk_window_present(w);
      break;
  }
}

struct Pending {
  void* handle;
  control::WindowRequest request;
};

// The model calls on the thread of the system call; GTK is only touched on
// its own thread, at once when that is the caller (so that a GetWindowRect
// right after SetWindowPos sees the move), else through the main loop.
void onRequest(void* handle, const control::WindowRequest& req) {
  if (std::this_thread::get_id() == gtkThread) {
    apply(handle, req);
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer p) -> gboolean {
        auto* pending = static_cast<Pending*>(p);
        apply(pending->handle, pending->request);
        return G_SOURCE_REMOVE;
      },
      new Pending{handle, req}, +[](gpointer p) { delete static_cast<Pending*>(p); });
}

void setMonitorFromScreen() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
  GdkMonitor* mon = gdk_display_get_primary_monitor(display);
  if (!mon) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle g{}, wa{};
  gdk_monitor_get_geometry(mon, &g);
  gdk_monitor_get_workarea(mon, &wa);
  control::setMonitor({g.x, g.y, g.x + g.width, g.y + g.height}, {wa.x, wa.y, wa.x + wa.width, wa.y + wa.height});
}

}  // namespace

void* registerSimWindow(void* gtkWindow, const std::string& title) {
  auto* w = GTK_WINDOW(gtkWindow);
  gtkThread = std::this_thread::get_id();
  setMonitorFromScreen();
  control::WindowState state;
  state.title = title;
  state.className = utf8::fromUtf16(kWindowClassName);
  state.rect = outerRect(w);
  state.visible = gtk_widget_get_visible(GTK_WIDGET(w));
  void* handle = control::registerWindow(state, onRequest);
  {
    std::lock_guard lock(regMu);
    registered[handle] = w;
  }
  g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), handle);
  g_signal_connect(w, "window-state-event", G_CALLBACK(onConfigure), handle);
  return handle;
}

void simWindowResized(void* handle, int32_t clientWidth, int32_t clientHeight) {
  GtkWindow* w = lookup(handle);
  if (!w) return;
  // The real window follows once the display server has done it; the model
  // knows the size at once, as Windows would.
  sys::Rect outer = outerRect(w);
  auto [extraW, extraH] = frameExtra(w);
  report(handle, w, {outer.Left, outer.Top, outer.Left + clientWidth + extraW, outer.Top + clientHeight + extraH});
}

void unregisterSimWindow(void* handle) {
  if (!handle) return;
  {
    std::lock_guard lock(regMu);
    registered.erase(handle);
  }
  control::unregisterWindow(handle);
}

}  // namespace tv::shell
