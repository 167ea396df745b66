/*
 * Keeps a queue of links that open() fills and one worker thread empties, calling the given
 * function for each. Queue and flags sit in Shared, which the thread co-owns through its
 * shared_ptr, so a detached thread still has them. Closing sets closing and waits for done, which
 * the worker sets once the queue is empty.
 */
#include "shell/link_opener.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/desktop_shell.h"
#include "sys/log.h"

namespace tv::shell {

// Outlives the opener when a link is still being opened as it closes.
struct LinkOpener::Shared {
  Open open;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::string> links;
  bool closing = false;
  bool done = false;
};

namespace {

void openUntilClosed(LinkOpener::Shared& s) {
  // One apartment for the thread's life rather than one per link.
  ComApartment com;
  std::unique_lock lock(s.mu);
  for (;;) {
    s.changed.wait(lock, [&] { return !s.links.empty() || s.closing; });
    // Closing alone does not end the loop: links still queued are opened first.
    if (s.links.empty()) return;
    std::string url = std::move(s.links.front());
    s.links.pop_front();
    // Unlocked during the call, so open() and close() can take the mutex while the shell is slow.
    lock.unlock();
    s.open(url);
    lock.lock();
  }
}

void serve(const std::shared_ptr<LinkOpener::Shared>& s) {
  openUntilClosed(*s);
  std::lock_guard lock(s->mu);
  s->done = true;
  s->changed.notify_all();
}

}  // namespace

LinkOpener::LinkOpener(Open open, std::chrono::milliseconds closeWait)
    : shared_(std::make_shared<Shared>()), closeWait_(closeWait) {
  shared_->open = std::move(open);
}

LinkOpener::~LinkOpener() { close(); }

bool LinkOpener::close() {
  if (!thread_.joinable()) return true;
  bool done;
  {
    std::unique_lock lock(shared_->mu);
    shared_->closing = true;
    shared_->changed.notify_all();
    done = shared_->changed.wait_for(lock, closeWait_, [&] { return shared_->done; });
  }
  if (done)
    thread_.join();
  else
    thread_.detach();  // it owns what it uses
  return done;
}

int LinkOpener::closeAtExit(int code) {
  if (close()) return code;
  log::line("links: a link is still with the desktop shell; the program ends without waiting for it");
  // _Exit need not flush the C streams, so buffered output is written here.
  std::fflush(nullptr);
  std::_Exit(code);
}

void LinkOpener::open(std::string url) {
  {
    std::lock_guard lock(shared_->mu);
    shared_->links.push_back(std::move(url));
    shared_->changed.notify_all();
  }
  if (!thread_.joinable()) thread_ = std::thread(serve, shared_);
}

}  // namespace tv::shell
