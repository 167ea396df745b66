// A host without a browser: it keeps what the page side would receive (start
// scripts, evaluated scripts) and runs its queue when told, so that the
// protocol and the bridge can be checked on every target.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/webview.h"

namespace tv::shell::testing {

class TestWindow : public WebView {
 public:
  void run() override { runQueued(); }
  void destroy() override {}
  void dispatch(std::function<void()> task) override {
    std::lock_guard lock(mu);
    queue.push_back(std::move(task));
  }
  void* handle() override { return hwnd; }
  void setSize(int32_t width, int32_t height, bool fixed) override {
    if (onSetSize) onSetSize(width, height, fixed);
  }

  // What the page would post.
  void post(std::string_view message) { pageMessage(message); }
  // The page's process ends.
  void lose(std::string_view what) { pageLost(what); }
  bool shown() const { return pageShown(); }
  // Moves the manual clock on and runs the timers that are due, in order.
  void advance(std::chrono::milliseconds by) {
    clock += by;
    for (;;) {
      auto due = std::find_if(timers.begin(), timers.end(), [&](auto& t) { return t.first <= clock; });
      if (due == timers.end()) return;
      auto task = std::move(due->second);
      timers.erase(due);
      task();
    }
  }
  // Runs queued tasks, in order, until none is left.
  void runQueued() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mu);
        if (queue.empty()) return;
        task = std::move(queue.front());
        queue.erase(queue.begin());
      }
      task();
    }
  }
  size_t queued() {
    std::lock_guard lock(mu);
    return queue.size();
  }

  std::string page;
  int pagesShown = 0;
  int pagesGivenUp = 0;
  PageRestarts::TimePoint clock{};
  std::vector<std::pair<PageRestarts::TimePoint, std::function<void()>>> timers;
  std::vector<std::string> startScripts;
  std::vector<std::string> evaluated;
  void* hwnd = reinterpret_cast<void*>(0x1234);
  std::function<void(int32_t, int32_t, bool)> onSetSize;
  std::mutex mu;
  std::vector<std::function<void()>> queue;

 protected:
  void showPage(const std::string& html) override {
    page = html;
    ++pagesShown;
  }
  void runScript(const std::string& script) override { evaluated.push_back(script); }
  void after(std::chrono::milliseconds pause, std::function<void()> task) override {
    timers.emplace_back(clock + pause, std::move(task));
  }
  void showPageUnavailable() override { ++pagesGivenUp; }
  PageRestarts::TimePoint now() const override { return clock; }
  void addStartScript(const std::string& script) override { startScripts.push_back(script); }
  std::string postFunction() const override { return "function (m) { window.__post(m); }"; }
};

}  // namespace tv::shell::testing
