// Builds without an embedded browser (the Windows host comes separately).
#include "shell/webview.h"

namespace tv::shell {

Result<std::unique_ptr<WebView>> createWebView(const WebViewOptions&) {
  return fail("web view: this build has no embedded browser");
}

}  // namespace tv::shell
