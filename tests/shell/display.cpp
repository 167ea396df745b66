/*
 * Runs Xvfb as a child process and points DISPLAY at the number it reports, unless DISPLAY is
 * already set. The child's id is kept in one variable, which stopDisplay uses to end and reap it,
 * so a display found in the environment is left alone.
 */
#include "display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace tv::shell::testing {
namespace {

pid_t xvfb = -1;

// Starts Xvfb, which reports the display number it chose on a pipe.
bool startXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, an Xvfb that exits early gives end of file at once instead
  // of a wait for the poll to time out.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    xvfb = -1;
    return false;
  }
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) {
    stopDisplay();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  return true;
}

}  // namespace

bool ensureDisplay() {
  const char* d = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none.
  if (d && *d) return true;
  return startXvfb();
}

void stopDisplay() {
  if (xvfb <= 0) return;
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  xvfb = -1;
}

bool screenshot(const std::string& png, const sys::Rect& r) {
  // ImageMagick's geometry: a 420 by 740 window at left 100, top 50 gives "420x740+100+50".
  std::string crop = std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.Left) +
                     "+" + std::to_string(r.Top);
  std::string cmd = "import -window root -crop " + crop + " '" + png + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace tv::shell::testing
