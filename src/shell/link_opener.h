// Opens the page's links on a thread of its own. Handing a link to the
// desktop shell is a call into Explorer's process, which may take its time
// and pumps messages on the waiting thread; the window thread must neither
// freeze nor run the page's handlers again inside such a wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tv::shell {

class LinkOpener {
 public:
  using Open = std::function<void(const std::string& url)>;

  // `open` runs on the opener's thread, one link at a time, in the order
  // given. Closing waits at most `closeWait` for links not yet opened.
  explicit LinkOpener(Open open, std::chrono::milliseconds closeWait = std::chrono::seconds(5));
  LinkOpener(const LinkOpener&) = delete;
  LinkOpener& operator=(const LinkOpener&) = delete;
  // Links given before still open, within the wait; a link the shell holds
  // longer is left to finish on its own, so a hung shell never holds the
  // program's exit (see closeAtExit).
  ~LinkOpener();

  // Returns at once; the thread starts with the first link. Called from one
  // thread (the window's).
  void open(std::string url);

  // The program's end, once everything else has stopped: closes the opener
  // as the destructor does and returns `code`. When a link is still in the
  // shell after the wait, the process ends here with `code` instead: its
  // thread cannot be stopped and may still log or call the system, and
  // returning from main would run the static destructors that end what it
  // uses (the seam's table, the simulated Windows).
  int closeAtExit(int code);

  struct Shared;

 private:
  // Waits at most closeWait; false when a link is left in the shell, its
  // thread still running.
  bool close();

  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds closeWait_;
  std::thread thread_;
};

}  // namespace tv::shell
