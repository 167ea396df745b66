#include "shell/bridge.h"

#include <utility>


namespace tv::shell {

Status bindBridge(WebView& window, BridgeTarget& target, LinkOpener& links) {
  BridgeTarget* t = &target;
  LinkOpener* l = &links;
  using Text = std::function<void(const std::string&)>;
  using None = std::function<void()>;
  const std::pair<const char*, NativeFn> table[] = {
      {"tvInit", std::function<Json()>([t] { return Json{t->InitJSON()}; })},
      {"tvLogin", Text([t](const std::string& code) { t->Login(code); })},
      {"tvRefresh", None([t] { t->Refresh(); })},
      {"tvSelect", Text([t](const std::string& code) { t->Select(code); })},
      {"tvConnect", None([t] { t->Connect(); })},
      {"tvDisconnect", None([t] { t->Disconnect(); })},
      {"tvLogout", None([t] { t->Logout(); })},
      {"tvSetLang", Text([t](const std::string& lang) { t->SetLang(lang); })},
      {"tvSetKillSwitch", std::function<void(bool)>([t](bool on) { t->SetKillSwitch(on); })},
      {"tvDismiss", None([t] { t->Dismiss(); })},
      {"tvOpen", Text([l](const std::string& url) { l->open(url); })},
  };
  for (auto& [name, fn] : table)
    if (auto st = window.bind(name, std::move(fn)); !st) return st;
  return {};
}

std::function<void(std::string)> makePush(WebView& window) {
  WebView* w = &window;
  // The task owns its text, because it may run after the push has returned.
  return [w](std::string script) { w->dispatch([w, script = std::move(script)] { w->evaluate(script); }); };
}

}  // namespace tv::shell
