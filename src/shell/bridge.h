// The page's eleven native functions and the push that carries state texts
// to the page.
#pragma once

#include <functional>
#include <string>

#include "shell/link_opener.h"
#include "shell/webview.h"
#include "sys/error.h"

namespace tv::shell {

// The controller's page operations. Called on the window thread; each
// returns quickly.
class BridgeTarget {
 public:
  virtual ~BridgeTarget() = default;
  // The page's first state: the UI state's JSON, the same text a push carries.
  virtual std::string InitJSON() = 0;
  virtual void Login(const std::string& code) = 0;
  virtual void Refresh() = 0;
  virtual void Select(const std::string& code) = 0;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void Logout() = 0;
  virtual void SetLang(const std::string& lang) = 0;
  virtual void SetKillSwitch(bool on) = 0;
  virtual void Dismiss() = 0;
};

// The page function names, in the order they are bound.
inline constexpr const char* kBridgeNames[] = {"tvInit",   "tvLogin",      "tvRefresh", "tvSelect",
                                               "tvConnect", "tvDisconnect", "tvLogout",  "tvSetLang",
                                               "tvSetKillSwitch", "tvDismiss", "tvOpen"};

// Binds the eleven functions, in order, to `target` and (tvOpen) `links`,
// which opens each link on its own thread, never the window's. Both must
// outlive the window. The first failed binding is the error.
Status bindBridge(WebView& window, BridgeTarget& target, LinkOpener& links);

// The push function: queues `script` for evaluation in the page on the window
// thread. Any thread, never waits; texts are evaluated in the order pushed.
// The window must outlive every caller.
std::function<void(std::string)> makePush(WebView& window);

}  // namespace tv::shell
