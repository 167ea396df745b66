// Linux builds without the GUI have no embedded browser.
#include "shell/webview.h"

namespace tv::shell {

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions&) {
  return fail("web view: this build has no embedded browser");
}

}  // namespace tv::shell
