// Loaded by WebKitGTK into every web process of the Linux program. The UI
// side of WebKitGTK 4.1 cannot tell which process shows a given view, and a
// program can have several (a spare one started ahead, one ending while its
// successor starts): so each page says itself which process it lives in, in
// a message to its own view, with the page's id for the view to check.
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

static void on_page_created(WebKitWebExtension *extension, WebKitWebPage *page, gpointer data) {
  (void)extension;
  (void)data;
  GVariant *who = g_variant_new("(tx)", (guint64)webkit_web_page_get_id(page), (gint64)getpid());
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("tv-page-process", who), NULL, NULL, NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension *extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), NULL);
}
