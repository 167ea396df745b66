// A text the page posts to the native side, through the program's eleven
// bound functions (the controller recorded, links through the link check).
// Whatever the text, each script that settles a promise is the settle call
// with a value that reads back as JSON: nothing from the page escapes into
// the script around it.
#include <nlohmann/json.hpp>

#include "fuzz/sim_root.h"
#include "shell/bridge.h"
#include "shell/link_opener.h"
#include "shell/open_url.h"
#include "shell/test_window.h"

using namespace tv::shell;

namespace {

struct Target : BridgeTarget {
  std::string InitJSON() override { return R"({"version":"1.0.1","status":"off"})"; }
  void Login(const std::string& s) override { last = s; }
  void Refresh() override {}
  void Select(const std::string& s) override { last = s; }
  void Connect() override {}
  void Disconnect() override {}
  void Logout() override {}
  void SetLang(const std::string& s) override { last = s; }
  void SetKillSwitch(bool) override {}
  void Dismiss() override {}
  std::string last;
};

bool wellFormed(std::string_view script) {
  constexpr std::string_view head = "window.__tv.settle(";
  if (!script.starts_with(head) || !script.ends_with(");")) return false;
  script.remove_prefix(head.size());
  script.remove_suffix(2);
  size_t comma = script.find(", ");
  if (comma == std::string_view::npos || comma == 0) return false;
  for (char c : script.substr(0, comma))
    if (c < '0' || c > '9') return false;
  script.remove_prefix(comma + 2);
  if (script.starts_with("true, ")) script.remove_prefix(6);
  else if (script.starts_with("false, ")) script.remove_prefix(7);
  else return false;
  return !nlohmann::json::parse(script, nullptr, false).is_discarded();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target target;
  static testing::TestWindow* window = [] {
    auto* w = new testing::TestWindow;
    // Links are checked on the opener's own thread, as in the program; the
    // thread takes a COM apartment of the simulated Windows.
    (void)tv::fuzz::simRoot();
    static LinkOpener links([](const std::string& url) { (void)allowedLink(url); });
    auto st = bindBridge(*w, target, links);
    if (!st) __builtin_trap();
    return w;
  }();
  window->evaluated.clear();
  window->post(std::string_view(reinterpret_cast<const char*>(data), size));
  window->runQueued();
  for (const auto& s : window->evaluated)
    if (s.starts_with("window.__tv.settle(") && !wellFormed(s)) __builtin_trap();
  return 0;
}
