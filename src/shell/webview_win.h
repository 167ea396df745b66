// The Windows host: a top-level window holding a WebView2 controller, on a
// thread that is a single-threaded COM apartment and runs the window loop.
#pragma once

#include <memory>

#include "shell/webview.h"
#include "shell/webview2_loader.h"

namespace tv::shell {

// createWebView with the runtime looked for where `search` says (tests
// register a stand-in runtime under their own client identifier).
Result<std::unique_ptr<WebView>> createWebView2Window(const WebViewOptions& options,
                                                      const webview2::RuntimeSearch& search);

}  // namespace tv::shell
