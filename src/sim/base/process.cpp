// kernel32.dll's processes and anonymous pipes: real Linux processes and
// pipes behind Windows handles. The system folder is a real folder under the
// sim root holding the system's programs (netsh.exe). Every child gets the
// stack's channel as descriptor 3, through which the system's programs reach
// the one network model the program sees.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/base/control.h"
#include "sim/base/event.h"
#include "sim/base/handles.h"
#include "sim/base/lasterror.h"
#include "sim/gate.h"
#include "sim/libraries.h"
#include "sim/net/netsh_channel.h"
#include "sim/base/root.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

extern char** environ;

namespace tv::sim {
namespace {

constexpr uint32_t kErrorBrokenPipe = 109;
constexpr uint32_t kErrorOperationAborted = 995;
constexpr uint32_t kStillActive = 259;

std::mutex recordsMu;
std::vector<control::PipeRecord> pipeRecords;
std::vector<control::HandleInformationRecord> informationRecords;
std::vector<control::LaunchRecord> launchRecords;
// Under recordsMu too: the lists initialized and not yet deleted, and the
// failures a test planted, by call (0: none).
std::vector<const void*> liveLists;
uint32_t plantedFailures[3] = {};
bool terminationHeld = false;

// The code a test planted for `call`, set as the last error; 0 for none.
uint32_t plantedFailure(control::AttributeCall call) {
  std::lock_guard lock(recordsMu);
  uint32_t code = plantedFailures[static_cast<int>(call)];
  if (code) setLastError(code);
  return code;
}

// The attribute list as the simulation keeps it in the caller's buffer.
struct AttributeList {
  static constexpr uint32_t kMagic = 0x54564154;  // written by Initialize, checked by the others
  uint32_t magic;
  uint32_t capacity;
  uint32_t used;
  struct Entry {
    uintptr_t attribute;
    void* value;
    size_t size;
  } entries[1];
  static size_t sizeFor(uint32_t count) {
    return offsetof(AttributeList, entries) + (count ? count : 1) * sizeof(Entry);
  }
};
// One end of a pipe; the descriptor closes with the last reference. Each end
// has one handle, so the handle's inheritance flag is kept here.
struct PipeEnd : KernelObject {
  PipeEnd(int f, bool i) : fd(f), inheritable(i) {}
  ~PipeEnd() override { ::close(fd); }
  int fd;
  std::atomic<bool> inheritable;
};

// A thread made with CreateThread: signalled when it has ended. A blocking
// pipe call on it can be cancelled (CancelSynchronousIo) while, and only
// while, the call is in progress.
struct ThreadObject : Event {
  ThreadObject() : Event(true, false), cancelFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~ThreadObject() override { ::close(cancelFd); }
  std::mutex mu;
  bool inCall = false;
  int cancelFd;
};
thread_local ThreadObject* currentThread = nullptr;

// Marks the calling thread's blocking call, so that a cancel can reach it;
// a cancel that came after the last call ended is dropped, as on Windows.
class CancellableCall {
 public:
  CancellableCall() : t_(currentThread) {
    if (!t_) return;
    std::lock_guard lock(t_->mu);
    drain();
    t_->inCall = true;
  }
  ~CancellableCall() {
    if (!t_) return;
    std::lock_guard lock(t_->mu);
    t_->inCall = false;
    drain();
  }
  // Waits until `fd` is ready for `events`; false when the call was
  // cancelled first.
  bool await(int fd, short events) {
    pollfd fds[2] = {{fd, events, 0}, {t_ ? t_->cancelFd : -1, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, t_ ? 2 : 1, -1);
      if (n < 0 && errno == EINTR) continue;
      if (t_ && (fds[1].revents & POLLIN)) return false;
      return true;  // ready, closed or failed: the call itself tells which
    }
  }

 private:
  void drain() {
    uint64_t v;
    while (::read(t_->cancelFd, &v, sizeof v) > 0) {
    }
  }
  ThreadObject* t_;
};

// Signalled when the process has ended. As Windows keeps a process object
// while the process runs, the thread that reaps the child holds the object:
// closing the last handle of a process still running waits for nothing.
struct ProcessObject : Event {
  ProcessObject() : Event(true, false) {}
  static void reap(std::shared_ptr<ProcessObject> self, std::thread channel) {
    int status = 0;
    while (::waitpid(self->pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(self->mu);
      self->exitCode = self->terminatedWith ? *self->terminatedWith
                       : WIFEXITED(status)  ? static_cast<uint32_t>(WEXITSTATUS(status))
                                            : 1;
    }
    self->set();
    // The channel serves whoever still holds it (a process the child
    // started) to its end.
    if (channel.joinable()) channel.join();
  }
  std::mutex mu;
  uint32_t exitCode = kStillActive;
  std::optional<uint32_t> terminatedWith;  // TerminateProcess's code
  pid_t pid = 0;
};

std::string systemFolder() { return simRoot() + "/Windows/System32"; }

// The system folder with its programs, made when first asked for.
void provideSystemFolder() {
  std::string dir = systemFolder();
  makeDirs(dir, 0755);
#ifdef TAVRIN_SIM_NETSH
  std::string netsh = dir + "/netsh.exe";
  struct stat st{};
  if (lstat(netsh.c_str(), &st) != 0) (void)::symlink(TAVRIN_SIM_NETSH, netsh.c_str());
#endif
}

uint32_t getSystemDirectoryW(char16_t* buffer, uint32_t size) {
  provideSystemFolder();
  auto wide = utf8::toUtf16(systemFolder());
  if (!buffer || wide.size() + 1 > size) return static_cast<uint32_t>(wide.size() + 1);
  std::memcpy(buffer, wide.data(), wide.size() * 2);
  buffer[wide.size()] = 0;
  return static_cast<uint32_t>(wide.size());
}

// Both ends are inheritable only when the security attributes say so.
int32_t createPipe(void** read, void** write, const sys::SecurityAttributes* sa, uint32_t) {
  if (!read || !write) return setLastError(ERROR_INVALID_PARAMETER), 0;
  bool inheritable = sa && sa->bInheritHandle;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return setLastError(ERROR_NOT_ENOUGH_MEMORY), 0;
  *read = addHandle(std::make_shared<PipeEnd>(fds[0], inheritable));
  *write = addHandle(std::make_shared<PipeEnd>(fds[1], inheritable));
  std::lock_guard lock(recordsMu);
  pipeRecords.push_back({*read, *write});
  return 1;
}

// Every descriptor is close-on-exec; a child gets the inheritable pipe ends it
// is given and nothing else.
int32_t setHandleInformation(void* h, uint32_t mask, uint32_t flags) {
  auto object = lookupHandle(h);
  if (!object) return setLastError(ERROR_INVALID_HANDLE), 0;
  if (auto p = std::dynamic_pointer_cast<PipeEnd>(object); p && (mask & sys::kHandleFlagInherit))
    p->inheritable = (flags & sys::kHandleFlagInherit) != 0;
  std::lock_guard lock(recordsMu);
  informationRecords.push_back({h, mask, flags});
  return 1;
}

bool inheritable(void* h) {
  auto p = lookupHandle<PipeEnd>(h);
  return p && p->inheritable;
}

int32_t initializeProcThreadAttributeList(void* list, uint32_t count, uint32_t flags, size_t* size) {
  if (!size || flags != 0) return setLastError(ERROR_INVALID_PARAMETER), 0;
  if (plantedFailure(list ? control::AttributeCall::Initialize : control::AttributeCall::SizeQuery)) return 0;
  size_t need = AttributeList::sizeFor(count);
  if (!list || *size < need) {
    *size = need;
    return setLastError(ERROR_INSUFFICIENT_BUFFER), 0;
  }
  auto* l = static_cast<AttributeList*>(list);
  l->magic = AttributeList::kMagic;
  l->capacity = count;
  l->used = 0;
  std::lock_guard lock(recordsMu);
  liveLists.push_back(list);
  return 1;
}

int32_t updateProcThreadAttribute(void* list, uint32_t flags, uintptr_t attribute, void* value, size_t size, void*,
                                  size_t*) {
  if (plantedFailure(control::AttributeCall::Update)) return 0;
  auto* l = static_cast<AttributeList*>(list);
  if (!l || l->magic != AttributeList::kMagic || flags != 0) return setLastError(ERROR_INVALID_PARAMETER), 0;
  if (attribute != sys::kProcThreadAttributeHandleList) return setLastError(ERROR_NOT_SUPPORTED), 0;
  if (!value || size == 0 || size % sizeof(void*) != 0) return setLastError(ERROR_INVALID_PARAMETER), 0;
  if (l->used == l->capacity) return setLastError(ERROR_INVALID_PARAMETER), 0;
  for (uint32_t i = 0; i < l->used; ++i)
    if (l->entries[i].attribute == attribute) return setLastError(ERROR_INVALID_PARAMETER), 0;
  l->entries[l->used++] = {attribute, value, size};
  return 1;
}

void deleteProcThreadAttributeList(void* list) {
  if (auto* l = static_cast<AttributeList*>(list)) l->magic = 0;
  std::lock_guard lock(recordsMu);
  std::erase(liveLists, list);
}

// The handle list of an attribute list; ERROR_INVALID_PARAMETER when the
// list is not one.
std::optional<std::vector<void*>> handleListOf(const void* list, bool& valid) {
  valid = true;
  if (!list) return std::nullopt;
  auto* l = static_cast<const AttributeList*>(list);
  if (l->magic != AttributeList::kMagic) return valid = false, std::nullopt;
  for (uint32_t i = 0; i < l->used; ++i) {
    if (l->entries[i].attribute != sys::kProcThreadAttributeHandleList) continue;
    auto* h = static_cast<void* const*>(l->entries[i].value);
    return std::vector<void*>(h, h + l->entries[i].size / sizeof(void*));
  }
  return std::nullopt;
}

int32_t readFile(void* h, void* buffer, uint32_t size, uint32_t* done, void* overlapped) {
  auto p = lookupHandle<PipeEnd>(h);
  if (done) *done = 0;
  if (!p || overlapped) return setLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE), 0;
  CancellableCall call;
  if (!call.await(p->fd, POLLIN)) return setLastError(kErrorOperationAborted), 0;
  ssize_t n;
  do n = ::read(p->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n < 0) return setLastError(ERROR_INVALID_HANDLE), 0;
  if (n == 0 && size > 0) return setLastError(kErrorBrokenPipe), 0;  // the writer is gone
  if (done) *done = static_cast<uint32_t>(n);
  return 1;
}

int32_t writeFile(void* h, const void* buffer, uint32_t size, uint32_t* done, void* overlapped) {
  auto p = lookupHandle<PipeEnd>(h);
  if (done) *done = 0;
  if (!p || overlapped) return setLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE), 0;
  CancellableCall call;
  size_t at = 0;
  while (at < size) {
    // A pipe that has room takes PIPE_BUF bytes without blocking.
    if (!call.await(p->fd, POLLOUT)) {
      if (done) *done = static_cast<uint32_t>(at);
      return setLastError(kErrorOperationAborted), 0;
    }
    ssize_t n = ::write(p->fd, static_cast<const char*>(buffer) + at, std::min<size_t>(size - at, PIPE_BUF));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return setLastError(errno == EPIPE ? ERROR_NO_DATA : ERROR_INVALID_HANDLE), 0;
    at += static_cast<size_t>(n);
  }
  if (done) *done = size;
  return 1;
}

int fdOf(void* h) {
  auto p = lookupHandle<PipeEnd>(h);
  return p ? p->fd : -1;
}

// The program path: the application name, else the first word of the
// command line (quoted or not).
std::string programOf(const char16_t* app, const char16_t* cmdline) {
  if (app) return utf8::fromUtf16(app);
  if (!cmdline) return {};
  std::string c = utf8::fromUtf16(cmdline);
  if (!c.empty() && c[0] == '"') return c.substr(1, c.find('"', 1) - 1);
  return c.substr(0, c.find(' '));
}

// The strings of an environment block, up to the empty one that ends it:
// UTF-16 with CREATE_UNICODE_ENVIRONMENT, else one byte per character (as
// Windows reads it then, a UTF-16 block too). None when a string is not
// "Name=Value": a name is not empty, and an '=' at its start is part of it
// (Windows' own "=C:=C:\folder").
template <class Char>
std::optional<std::vector<std::string>> environmentStrings(const Char* block) {
  std::vector<std::string> out;
  for (const Char* at = block; *at;) {
    std::basic_string_view<Char> entry(at);
    size_t eq = entry.find(Char('='), 1);
    if (eq == entry.npos) return std::nullopt;
    if constexpr (sizeof(Char) == 2) {
      out.push_back(utf8::fromUtf16(entry));
    } else {
      out.emplace_back(entry.begin(), entry.end());
    }
    at += entry.size() + 1;
  }
  return out;
}

std::optional<std::vector<std::string>> environmentOf(const void* block, uint32_t creationFlags) {
  if (creationFlags & sys::kCreateUnicodeEnvironment) return environmentStrings(static_cast<const char16_t*>(block));
  return environmentStrings(static_cast<const char*>(block));
}

int32_t createProcessW(const char16_t* app, char16_t* cmdline, const sys::SecurityAttributes*,
                       const sys::SecurityAttributes*, int32_t inherit, uint32_t creationFlags, void* environment,
                       const char16_t* currentDirectory, const sys::StartupInfoW* si, sys::ProcessInformation* pi) {
  if (!si || !pi) return setLastError(ERROR_INVALID_PARAMETER), 0;
  std::optional<std::vector<std::string>> env;
  if (environment) {
    env = environmentOf(environment, creationFlags);
    if (!env) return setLastError(ERROR_INVALID_PARAMETER), 0;
  }
  std::optional<std::string> cwd;
  if (currentDirectory) cwd = utf8::fromUtf16(currentDirectory);
  std::optional<std::vector<void*>> handleList;
  if (creationFlags & sys::kExtendedStartupInfoPresent) {
    if (si->cb < sizeof(sys::StartupInfoExW)) return setLastError(ERROR_INVALID_PARAMETER), 0;
    bool valid;
    handleList = handleListOf(reinterpret_cast<const sys::StartupInfoExW*>(si)->lpAttributeList, valid);
    // A handle list is for handles that are inherited, and each must be
    // inheritable.
    if (!valid || (handleList && !inherit)) return setLastError(ERROR_INVALID_PARAMETER), 0;
    if (handleList && !std::all_of(handleList->begin(), handleList->end(), inheritable))
      return setLastError(ERROR_INVALID_PARAMETER), 0;
  }
  std::string program = programOf(app, cmdline);
  {
    std::lock_guard lock(recordsMu);
    launchRecords.push_back(
        {program, inherit != 0, si->hStdInput, si->hStdOutput, si->hStdError, handleList, env, cwd});
  }
  struct stat st{};
  if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return setLastError(ERROR_FILE_NOT_FOUND), 0;
  if (cwd && (::stat(cwd->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return setLastError(ERROR_DIRECTORY), 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
  if ((si->dwFlags & sys::kStartfUseStdHandles) && inherit) {
    void* std[3] = {si->hStdInput, si->hStdOutput, si->hStdError};
    for (int i = 0; i < 3; ++i) {
      // A standard handle that is not inheritable, or is outside the handle
      // list, does not reach the child: its slot holds nothing it can use.
      bool listed = !handleList || std::find(handleList->begin(), handleList->end(), std[i]) != handleList->end();
      int fd = listed && inheritable(std[i]) ? fdOf(std[i]) : -1;
      if (fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd, i);
      else
        posix_spawn_file_actions_addclose(&actions, i);
    }
  }
  int channel[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return setLastError(ERROR_NOT_ENOUGH_MEMORY), 0;
  }
  posix_spawn_file_actions_adddup2(&actions, channel[1], 3);
  // The child's environment: the block given, else ours; and the channel.
  std::vector<std::string> childEnv;
  if (env) {
    childEnv = *env;
  } else {
    for (char** e = environ; *e; ++e) childEnv.emplace_back(*e);
  }
  childEnv.push_back("TAVRIN_SIM_NETSTACK_FD=3");
  std::vector<char*> envp;
  for (auto& e : childEnv) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {program.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(channel[1]);
  if (rc != 0) {
    ::close(channel[0]);
    return setLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED), 0;
  }
  auto proc = std::make_shared<ProcessObject>();
  proc->pid = pid;
  std::thread(&ProcessObject::reap, proc, serveNetshChannel(channel[0])).detach();
  pi->hProcess = addHandle(proc);
  pi->hThread = createEvent(true, true);  // the main thread: a handle to close
  pi->dwProcessId = static_cast<uint32_t>(pid);
  pi->dwThreadId = static_cast<uint32_t>(pid);
  return 1;
}

// Starts the end of the child; its exit code becomes `code`. As on Windows
// the call returns before the process has ended; held (control.h), the
// process stays terminating, as one stuck in a driver's call does.
int32_t terminateProcess(void* h, uint32_t code) {
  auto p = lookupHandle<ProcessObject>(h);
  if (!p) return setLastError(ERROR_INVALID_HANDLE), 0;
  {
    std::lock_guard lock(p->mu);
    if (p->exitCode != kStillActive) return setLastError(ERROR_ACCESS_DENIED), 0;  // already gone
    p->terminatedWith = code;
  }
  bool held;
  {
    std::lock_guard lock(recordsMu);
    held = terminationHeld;
  }
  if (!held) ::kill(p->pid, SIGKILL);
  return 1;
}

using ThreadStart = uint32_t (*)(void*);

void* createThread(const sys::SecurityAttributes*, size_t, ThreadStart start, void* parameter, uint32_t flags,
                   uint32_t* id) {
  if (!start || flags != 0) return setLastError(ERROR_INVALID_PARAMETER), nullptr;
  auto t = std::make_shared<ThreadObject>();
  if (t->cancelFd < 0) return setLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  void* h = addHandle(t);
  static std::atomic<uint32_t> nextId{0x1000};
  if (id) *id = nextId++;
  // The thread holds its object; like a Windows thread it runs on when
  // every handle to it is closed.
  std::thread([t, start, parameter] {
    currentThread = t.get();
    start(parameter);
    currentThread = nullptr;
    t->set();
  }).detach();
  return h;
}

int32_t cancelSynchronousIo(void* h) {
  auto t = lookupHandle<ThreadObject>(h);
  if (!t) return setLastError(ERROR_INVALID_HANDLE), 0;
  std::lock_guard lock(t->mu);
  if (!t->inCall) return setLastError(ERROR_NOT_FOUND), 0;
  uint64_t one = 1;
  (void)!::write(t->cancelFd, &one, sizeof one);
  return 1;
}

int32_t getExitCodeProcess(void* h, uint32_t* code) {
  auto p = lookupHandle<ProcessObject>(h);
  if (!p || !code) return setLastError(p ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE), 0;
  std::lock_guard lock(p->mu);
  *code = p->exitCode;
  return 1;
}

}  // namespace

void installProcesses() {
  ::signal(SIGPIPE, SIG_IGN);  // Windows has no such signal: a write to a closed pipe fails
  addProcs("kernel32.dll", {
                               entry<"GetSystemDirectoryW", &getSystemDirectoryW>(),
                               entry<"CreatePipe", &createPipe>(),
                               entry<"SetHandleInformation", &setHandleInformation>(),
                               entry<"ReadFile", &readFile>(),
                               entry<"WriteFile", &writeFile>(),
                               entry<"CreateProcessW", &createProcessW>(),
                               entry<"GetExitCodeProcess", &getExitCodeProcess>(),
                               entry<"TerminateProcess", &terminateProcess>(),
                               entry<"CreateThread", &createThread>(),
                               entry<"CancelSynchronousIo", &cancelSynchronousIo>(),
                               entry<"InitializeProcThreadAttributeList",
                                &initializeProcThreadAttributeList>(),
                               entry<"UpdateProcThreadAttribute", &updateProcThreadAttribute>(),
                               entry<"DeleteProcThreadAttributeList",
                                &deleteProcThreadAttributeList>(),
                           });
}

namespace control {

std::vector<PipeRecord> pipes() {
  std::lock_guard lock(recordsMu);
  return pipeRecords;
}

std::vector<HandleInformationRecord> handleInformationCalls() {
  std::lock_guard lock(recordsMu);
  return informationRecords;
}

std::vector<LaunchRecord> launches() {
  std::lock_guard lock(recordsMu);
  return launchRecords;
}

void clearProcessRecords() {
  std::lock_guard lock(recordsMu);
  pipeRecords.clear();
  informationRecords.clear();
  launchRecords.clear();
}

void failAttributeCall(AttributeCall call, uint32_t code) {
  std::lock_guard lock(recordsMu);
  plantedFailures[static_cast<int>(call)] = code;
}

size_t liveAttributeLists() {
  std::lock_guard lock(recordsMu);
  return liveLists.size();
}

void holdTermination(bool held) {
  std::lock_guard lock(recordsMu);
  terminationHeld = held;
}

}  // namespace control

void resetProcessDefaults() {
  std::lock_guard lock(recordsMu);
  std::fill(std::begin(plantedFailures), std::end(plantedFailures), 0u);
  terminationHeld = false;
}

}  // namespace tv::sim
