#include "shell/webview.h"

#include <utility>

#include "sys/log.h"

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

void WebView::setPage(const std::string& html) {
  page_ = html;
  lost_ = false;
  showPage(page_);
}

void WebView::evaluate(const std::string& script) {
  // A dead page runs nothing; the page shown again asks for the state itself.
  if (!lost_) runScript(script);
}

void WebView::pageLost(std::string_view what, std::function<void()> restore) {
  lost_ = true;
  auto plan = restarts_.lost(now());
  switch (plan.action) {
    case PageRestarts::Action::kNone:
      log::printf("web view: %s (the page was given up on before)", what);
      return;
    case PageRestarts::Action::kGiveUp:
      log::printf("web view: %s; it ended %d times in a row, so it is not shown again", what,
                  PageRestarts::kLimit + 1);
      showPageUnavailable();
      return;
    case PageRestarts::Action::kReload:
      break;
  }
  log::printf("web view: %s; the page is shown again in %d ms (attempt %d of %d)", what,
              static_cast<int>(plan.pause.count()), plan.attempt, PageRestarts::kLimit);
  if (!restore) restore = [this] { showPage(page_); };
  after(plan.pause, [this, restore = std::move(restore)] {
    // A loss reported meanwhile may have given up on the page.
    if (restarts_.gaveUp()) return;
    lost_ = false;
    restore();
  });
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
