// The controller as the page's functions see it.
#pragma once

#include <memory>

#include "app/app.h"
#include "shell/bridge.h"

namespace tv::shell {

// Forwards every page call straight to the controller on the calling thread, with no locking or
// error handling of its own.
class AppBridge final : public BridgeTarget {
 public:
  explicit AppBridge(std::shared_ptr<app::App> app) : app_(std::move(app)) {}

  // Init's state becomes JSON text here, so the tvInit binding only has to wrap a string.
  std::string InitJSON() override { return app::toJSON(app_->Init()); }
  void Login(const std::string& code) override { app_->Login(code); }
  void Refresh() override { app_->Refresh(); }
  void Select(const std::string& code) override { app_->Select(code); }
  void Connect() override { app_->Connect(); }
  void Disconnect() override { app_->Disconnect(); }
  void Logout() override { app_->Logout(); }
  void SetLang(const std::string& lang) override { app_->SetLang(lang); }
  void SetKillSwitch(bool on) override { app_->SetKillSwitch(on); }
  void Dismiss() override { app_->Dismiss(); }

 private:
  // Shared ownership keeps the controller alive for as long as this bridge exists.
  std::shared_ptr<app::App> app_;
};

}  // namespace tv::shell
