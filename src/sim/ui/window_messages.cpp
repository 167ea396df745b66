#include "sim/ui/window_messages.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "sys/winerror.h"

namespace tv::sim::windows::messages {
namespace {

// The owner answers at once (its host only queues the work for its window
// thread); a sender still waiting after this long has met a hung owner.
constexpr int kDefaultReplyWaitMs = 5000;
std::atomic<int> replyWaitMs{kDefaultReplyWaitMs};
// How long the listener waits for a connected sender's request.
constexpr int kRequestWaitMs = 1000;

void setTimeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Only the user's own processes may ask or answer, as only they can reach
// its desktop.
bool peerIsThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Calls `f` with the address of `name` in `dir`. The path goes through the
// folder's descriptor, so a deep sim root does not overflow sun_path.
template <class F>
int withAddress(const std::string& dir, const std::string& name, F f) {
  int dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int n = std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d/%s", dirfd, name.c_str());
  int r = -1;
  if (n > 0 && static_cast<size_t>(n) < sizeof addr.sun_path) {
    r = f(reinterpret_cast<const sockaddr*>(&addr), static_cast<socklen_t>(sizeof addr));
  } else {
    errno = ENAMETOOLONG;
  }
  int saved = errno;
  ::close(dirfd);
  errno = saved;
  return r;
}

void answer(int conn, Server serve) {
  setTimeouts(conn, kRequestWaitMs);
  if (!peerIsThisUser(conn)) return;
  Request req;
  ssize_t n;
  do n = ::recv(conn, &req, sizeof req, MSG_TRUNC);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof req) || req.magic != kMagic) return;
  Reply reply = serve(req);
  ::send(conn, &reply, sizeof reply, MSG_NOSIGNAL);
}

// What the listener's thread owns: it outlives the Listener when the last
// window goes from within a request the thread is answering.
struct Channel {
  int listenFd = -1;
  int stopFd = -1;
  Server serve = nullptr;
  ~Channel() {
    if (listenFd >= 0) ::close(listenFd);
    if (stopFd >= 0) ::close(stopFd);
  }
};

void run(const std::shared_ptr<Channel>& ch) {
  for (;;) {
    pollfd fds[2] = {{ch->listenFd, POLLIN, 0}, {ch->stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & (POLLERR | POLLNVAL)) return;
    int conn = ::accept4(ch->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    answer(conn, ch->serve);
    ::close(conn);
  }
}

class Listener {
 public:
  static Result<std::unique_ptr<Listener>> start(const std::string& dir, Server serve);
  ~Listener();
  const std::string& name() const { return name_; }

 private:
  std::string dir_, name_;
  std::shared_ptr<Channel> channel_;
  std::thread thread_;
};

// Unique among all processes that ever used the folder, so that removing a
// dead process's socket never meets a live one.
std::string freshName() {
  static uint64_t generation = 0;
  std::random_device rd;
  char b[64];
  std::snprintf(b, sizeof b, "%d-%llu-%08x%08x.sock", static_cast<int>(getpid()),
                static_cast<unsigned long long>(++generation), rd(), rd());
  return b;
}

Result<std::unique_ptr<Listener>> Listener::start(const std::string& dir, Server serve) {
  auto ch = std::make_shared<Channel>();
  ch->serve = serve;
  ch->listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ch->stopFd = ::eventfd(0, EFD_CLOEXEC);
  if (ch->listenFd < 0 || ch->stopFd < 0) return failSystem(ERROR_NOT_ENOUGH_MEMORY);
  std::string name = freshName();
  int r = withAddress(dir, name, [&](const sockaddr* a, socklen_t len) { return ::bind(ch->listenFd, a, len); });
  if (r != 0 || ::listen(ch->listenFd, 16) != 0) {
    ::unlink((dir + "/" + name).c_str());
    return fail(Error("cannot listen for window requests: " + std::string(std::strerror(errno)),
                      Error::system(ERROR_ACCESS_DENIED)));
  }
  auto l = std::unique_ptr<Listener>(new Listener);
  l->dir_ = dir;
  l->name_ = std::move(name);
  l->channel_ = ch;
  l->thread_ = std::thread([ch] { run(ch); });
  return l;
}

Listener::~Listener() {
  uint64_t one = 1;
  ssize_t ignored = ::write(channel_->stopFd, &one, sizeof one);
  (void)ignored;
  // The last window can go from within a request this listener answers.
  if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
  ::unlink((dir_ + "/" + name_).c_str());
}

std::mutex mu;
std::unique_ptr<Listener> current;
size_t users = 0;

Error failure(const char* what, uint32_t code) {
  return Error(std::string("window request: ") + what + ": " + std::strerror(errno), Error::system(code));
}

}  // namespace

Result<std::string> acquire(const std::string& dir, Server serve) {
  std::lock_guard lock(mu);
  if (!current) {
    auto l = Listener::start(dir, serve);
    if (!l) return fail(l.error());
    current = std::move(*l);
  }
  ++users;
  return current->name();
}

void release() {
  std::unique_ptr<Listener> ending;
  {
    std::lock_guard lock(mu);
    if (users == 0 || --users > 0) return;
    ending = std::move(current);
  }
}

void stopAll() {
  std::unique_ptr<Listener> ending;
  std::lock_guard lock(mu);
  users = 0;
  ending = std::move(current);
  // `ending` goes after the lock: the listener's thread never takes it, but
  // a request it answers may register a window and so acquire.
}

void setReplyWait(std::chrono::milliseconds wait) {
  replyWaitMs = wait.count() > 0 ? static_cast<int>(wait.count()) : kDefaultReplyWaitMs;
}

Result<Reply> send(const std::string& dir, const std::string& socket, const Request& request, Wait wait) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(failure("socket", ERROR_NOT_ENOUGH_MEMORY));
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  // Connecting and sending only queue the request (the listener's backlog
  // takes it while the owner is busy or stopped); the wait is for the reply.
  setTimeouts(fd, replyWaitMs.load());
  int r = withAddress(dir, socket, [&](const sockaddr* a, socklen_t len) {
    int c;
    do c = ::connect(fd, a, len);
    while (c != 0 && errno == EINTR);
    return c;
  });
  if (r != 0)
    return fail(errno == EAGAIN || errno == EINPROGRESS ? failure("connect", ERROR_TIMEOUT)
                                                        : failure("connect", ERROR_INVALID_WINDOW_HANDLE));
  if (!peerIsThisUser(fd))
    return fail(Error("window request: the owner is another user", Error::system(ERROR_ACCESS_DENIED)));
  if (::send(fd, &request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
    return fail(errno == EAGAIN ? failure("send", ERROR_TIMEOUT) : failure("send", ERROR_INVALID_WINDOW_HANDLE));
  if (wait == Wait::Posted) return Reply{};
  if (wait == Wait::Unbounded) setTimeouts(fd, 0);  // no limit
  Reply reply;
  ssize_t n;
  do n = ::recv(fd, &reply, sizeof reply, MSG_TRUNC);
  while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail(failure("no answer", ERROR_TIMEOUT));
  // The owner closed without an answer: it ended meanwhile.
  if (n != static_cast<ssize_t>(sizeof reply))
    return fail(Error("window request: the owner did not answer", Error::system(ERROR_INVALID_WINDOW_HANDLE)));
  return reply;
}

}  // namespace tv::sim::windows::messages
