// The Linux host: a GTK 3 window holding a WebKitGTK view.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <chrono>
#include <filesystem>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "linux_host/inspect.h"
#include "linux_host/sim_window.h"
#include "shell/webview.h"
#include "sys/log.h"
#include "sys/utf8.h"

namespace tv::shell {
namespace {

// Calls travel from the page on this message channel.
constexpr const char* kChannel = "tv";
// The message of the web extension (web_extension/page_process.c) that says
// which process shows a page: the page's id and the process's.
constexpr const char* kPageProcessMessage = "tv-page-process";
// The address of the page, set as text without a base address.
constexpr std::string_view kPageUri = "about:blank";

// Tasks for the window thread. Shared with the GLib source that drains it,
// so that a source firing after the host is gone finds the queue closed
// instead of freed memory.
struct TaskQueue {
  std::mutex mu;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;
  bool closed = false;
};

gboolean drainQueue(gpointer data) {
  auto& q = *static_cast<std::shared_ptr<TaskQueue>*>(data);
  // Runs what was queued when the source fired; tasks queued meanwhile wait
  // for the next round, so a steady stream of pushes cannot starve the
  // window's own events.
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mu);
    if (q->closed) return G_SOURCE_REMOVE;
    batch.swap(q->tasks);
  }
  for (auto& task : batch) {
    task();
    std::lock_guard lock(q->mu);
    if (q->closed) return G_SOURCE_REMOVE;
  }
  std::lock_guard lock(q->mu);
  if (q->closed || q->tasks.empty()) {
    q->scheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void freeQueueRef(gpointer data) { delete static_cast<std::shared_ptr<TaskQueue>*>(data); }

// Web extensions come only from the folder beside this executable: the
// program may run as administrator, so neither a variable nor the current
// folder may choose code its web processes load. Set before the context
// starts its first process.
void setWebExtensions(WebKitWebContext* context) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    log::printf("web view: cannot find the program's folder: %s", ec.message().c_str());
    return;
  }
  auto dir = exe.parent_path() / "web-extensions";
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
}

class GtkWebView final : public WebView {
 public:
  explicit GtkWebView(const WebViewOptions& o)
      : queue_(std::make_shared<TaskQueue>()), thread_(std::this_thread::get_id()), debug_(o.debug) {
    WebKitWebsiteDataManager* data = nullptr;
    if (!o.dataFolder.empty()) {
      std::string cache = o.dataFolder + "/cache";
      data = webkit_website_data_manager_new("base-data-directory", o.dataFolder.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    }
    WebKitWebContext* context = data ? webkit_web_context_new_with_website_data_manager(data) : nullptr;
    if (data) g_object_unref(data);
    setWebExtensions(context ? context : webkit_web_context_get_default());

    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-received::tv", G_CALLBACK(onScriptMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, kChannel);

    view_ = makeView(context);
    if (context) g_object_unref(context);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), o.title.c_str());
    if (o.width > 0 && o.height > 0) gtk_window_set_default_size(GTK_WINDOW(window_), o.width, o.height);
    if (o.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroyed), this);
    if (o.autoFocus) g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
    gtk_widget_show_all(window_);
    if (o.autoFocus) gtk_widget_grab_focus(GTK_WIDGET(view_));
    simHandle_ = registerSimWindow(window_, o.title);
  }

  ~GtkWebView() override {
    {
      std::lock_guard lock(queue_->mu);
      queue_->closed = true;
      queue_->tasks.clear();
    }
    for (auto& [id, task] : timers_) g_source_remove(id);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    // The content manager can outlive this object inside WebKit.
    g_signal_handlers_disconnect_by_data(content_, this);
    if (window_) gtk_widget_destroy(window_);
    g_object_unref(content_);
  }


  void run() override {
    if (!window_) return;
    // The session ending (or a terminal's interrupt) closes the window the
    // way Windows closes it at log-off: the program then shuts down in order.
    guint signals[] = {g_unix_signal_add(SIGTERM, &onEndSignal, this), g_unix_signal_add(SIGINT, &onEndSignal, this),
                       g_unix_signal_add(SIGHUP, &onEndSignal, this)};
    guint inspection = startInspection([this](const std::string& script, auto done) { probe(script, std::move(done)); },
                                       [this] { return pageProcess_; });
    running_ = true;
    gtk_main();
    running_ = false;
    for (guint id : signals) g_source_remove(id);
    if (inspection) g_source_remove(inspection);
  }

  void destroy() override {
    if (std::this_thread::get_id() == thread_) {
      if (window_) gtk_widget_destroy(window_);
      return;
    }
    dispatch([this] { destroy(); });
  }


  void dispatch(std::function<void()> task) override {
    std::lock_guard lock(queue_->mu);
    if (queue_->closed) return;
    queue_->tasks.push_back(std::move(task));
    if (queue_->scheduled) return;
    queue_->scheduled = true;
    // GLib wakes the loop; the source holds its own reference to the queue.
    g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, new std::shared_ptr<TaskQueue>(queue_), freeQueueRef);
  }

  void* handle() override { return simHandle_ ? simHandle_ : static_cast<void*>(window_); }

  void setSize(int32_t width, int32_t height, bool fixed) override {
    if (!window_) return;
    auto* w = GTK_WINDOW(window_);
    if (fixed) {
      // A window that cannot be resized takes its size from its content.
      gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
      gtk_window_set_resizable(w, FALSE);
    } else {
      gtk_widget_set_size_request(GTK_WIDGET(view_), -1, -1);
      gtk_window_set_resizable(w, TRUE);
    }
    gtk_window_resize(w, width, height);
    simWindowResized(simHandle_, width, height);
  }

 protected:
  void showPage(const std::string& html) override {
    if (!view_) return;
    ownNavigation_ = true;
    webkit_web_view_load_html(view_, html.c_str(), nullptr);
  }

  void runScript(const std::string& script) override {
    if (view_)
      webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  }

  void after(std::chrono::milliseconds pause, std::function<void()> task) override {
    auto* timer = new Timer{this, 0, std::move(task)};
    timer->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()), &onTimer, timer,
                                   +[](gpointer t) { delete static_cast<Timer*>(t); });
    timers_.emplace(timer->id, timer);
  }

  // WebKitGTK shows its stock error page for a failed load that no one
  // handles; the page's failure is reported as one.
  void showPageUnavailable() override {
    if (!view_) return;
    GError* error = g_error_new_literal(g_quark_from_static_string("tavrin-page"), 1,
                                        "The page's process ended again and again.");
    gboolean handled = FALSE;
    g_signal_emit_by_name(view_, "load-failed", WEBKIT_LOAD_STARTED, "about:blank", error, &handled);
    g_error_free(error);
  }

  void addStartScript(const std::string& script) override {
    auto* s = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
    evaluate(script);
  }

  std::string postFunction() const override {
    return "function (m) { window.webkit.messageHandlers.tv.postMessage(m); }";
  }

 private:
  WebKitWebView* makeView(WebKitWebContext* context) {
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content_,
                                              context ? "web-context" : nullptr, context, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, debug_);
    // With the developer tools on, the page's console also goes to standard output.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, debug_);
    if (!debug_)
      g_signal_connect(view, "context-menu", G_CALLBACK(+[](GtkWidget*, gpointer, gpointer, gpointer) { return TRUE; }),
                       nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onProcessGone), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(onUserMessage), this);
    return view;
  }

  // A view whose process died keeps state of it that a new process does not
  // clear: the page shown again in it takes no input. A fresh view, with the
  // same content manager (the page's functions), context and size, does.
  void replaceView() {
    if (!window_ || !view_) return;
    GtkWidget* old = GTK_WIDGET(view_);
    WebKitWebContext* context = webkit_web_view_get_context(view_);
    g_object_ref(context);
    int width = -1, height = -1;
    gtk_widget_get_size_request(old, &width, &height);
    g_signal_handlers_disconnect_by_data(old, this);
    pageProcess_ = 0;
    gtk_container_remove(GTK_CONTAINER(window_), old);  // the window held the only reference
    view_ = makeView(context);
    g_object_unref(context);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  }

  // Evaluates `script` and hands its string result (empty on failure) to `done`.
  void probe(const std::string& script, std::function<void(std::string)> done) {
    if (!view_ || !pageShown()) return done({});
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, &onProbed, new std::function<void(std::string)>(std::move(done)));
  }

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    auto* host = static_cast<GtkWebView*>(self);
    if (!host->view_ || !host->ownPage()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    host->pageMessage(text);
    g_free(text);
  }

  // The view shows the page and nothing else: every navigation but the one
  // showPage starts (of the view or of a frame in the page: a dropped link
  // or file, a script, a redirect) is refused, and so is every new window.
  // A view that left the page would still hold the bridge's functions.
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self) {
    auto* host = static_cast<GtkWebView*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // of a navigation already allowed
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // The page, given as text without a base, is the document "about:blank";
    // only the navigation showPage started may bring it.
    bool own = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && host->ownNavigation_ && target == kPageUri;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) host->ownNavigation_ = false;
    if (own) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    log::printf("web view: %s %q stopped",
                type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? "a new window for" : "a navigation to",
                utf8::truncate(target, 120));
    return TRUE;
  }

  // Only the page set through setPage may call native functions: should the
  // view ever leave it for a site, that site gets no bridge.
  bool ownPage() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri) == kPageUri;
  }

  static void onProbed(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
    GError* error = nullptr;
    std::string text;
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
      if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s;
        g_free(s);
      }
      g_object_unref(value);
    }
    if (error) g_error_free(error);
    (*done)(std::move(text));
  }

  // Only the web extension sends messages; a page's scripts cannot. The
  // page's id ties the message to this view's own page.
  static gboolean onUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer self) {
    if (std::string_view(webkit_user_message_get_name(message)) != kPageProcessMessage) return FALSE;
    GVariant* who = webkit_user_message_get_parameters(message);
    if (!who || !g_variant_is_of_type(who, G_VARIANT_TYPE("(tx)"))) return TRUE;
    guint64 page = 0;
    gint64 process = 0;
    g_variant_get(who, "(tx)", &page, &process);
    if (page == webkit_web_view_get_page_id(view) && process > 0) static_cast<GtkWebView*>(self)->pageProcess_ = process;
    return TRUE;
  }

  static void onDestroyed(GtkWidget*, gpointer self) {
    auto* host = static_cast<GtkWebView*>(self);
    host->window_ = nullptr;
    host->view_ = nullptr;
    unregisterSimWindow(host->simHandle_);
    host->simHandle_ = nullptr;
    if (host->running_) gtk_main_quit();
  }

  static gboolean onEndSignal(gpointer self) {
    auto* host = static_cast<GtkWebView*>(self);
    if (host->window_) gtk_widget_destroy(host->window_);
    return G_SOURCE_CONTINUE;
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkWebView*>(self);
    if (host->view_) gtk_widget_grab_focus(GTK_WIDGET(host->view_));
    return FALSE;
  }

  struct Timer {
    GtkWebView* host;
    guint id;
    std::function<void()> task;
  };

  static gboolean onTimer(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    timer->host->timers_.erase(timer->id);
    timer->task();
    return G_SOURCE_REMOVE;  // frees the timer
  }

  // Emitted on the window thread.
  static void onProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    const char* how = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                            : "was ended";
    auto* host = static_cast<GtkWebView*>(self);
    host->pageProcess_ = 0;
    host->pageLost(strf("the page's process %s", how), [host] {
      host->replaceView();
      host->showPage(host->keptPage());
    });
  }

  std::shared_ptr<TaskQueue> queue_;
  std::thread::id thread_;
  std::map<guint, Timer*> timers_;  // pending, by GLib source
  bool debug_;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  void* simHandle_ = nullptr;
  bool running_ = false;
  long pageProcess_ = 0;  // of the view's page, as its web extension said; 0 while unknown
  bool ownNavigation_ = false;  // set by showPage until its navigation is decided
};

}  // namespace

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("web view: cannot open the display");
  return std::unique_ptr<WebView>(new GtkWebView(options));
}

}  // namespace tv::shell
