#include "shell/webview.h"

#include <utility>

namespace tv::shell {

WebView::WebView() = default;
WebView::~WebView() = default;

Status WebView::bind(const std::string& name, NativeFn fn) {
  if (auto st = calls_.add(name, std::move(fn)); !st) return st;
  if (!stubInstalled_) {
    addStartScript(PageCalls::runtimeScript(postFunction()));
    stubInstalled_ = true;
  }
  addStartScript(PageCalls::stubScript(name));
  return {};
}

void WebView::pageMessage(std::string_view message) {
  // The native function runs now, on the window thread; its promise is
  // settled through the queue, so whatever it queued itself (state pushes)
  // reaches the page first.
  std::string settle = calls_.handle(message);
  if (settle.empty()) return;
  dispatch([this, settle = std::move(settle)] { evaluate(settle); });
}

}  // namespace tv::shell
