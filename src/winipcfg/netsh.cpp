#include "winipcfg/netsh.h"

#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "sys/format.h"
#include "sys/lasterror.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winerror.h"
#include "winipcfg/dnstext.h"
#include "winipcfg/netsh_env.h"
#include "winipcfg/syscalls.h"
#include "winipcfg/winipcfg.h"

namespace tv::winipcfg {
namespace {

using sys::UniqueHandle;

Result<std::string> systemDirectory() {
  auto le = sys::lastError();
  auto fn = iphlp::getSystemDirectoryW.get();
  std::u16string buf(260, u'\0');
  for (;;) {
    uint32_t n = fn(buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) return failSystem(le.get());
    if (n < buf.size()) return utf8::fromUtf16(std::u16string_view(buf.data(), n));
    buf.resize(n);
  }
}

// An anonymous pipe; `childReads` picks which end the child gets.
Status makePipe(UniqueHandle& read, UniqueHandle& write, bool childReads) {
  auto le = sys::lastError();
  sys::SecurityAttributes sa{sizeof sa, nullptr, 1};
  void* r = nullptr;
  void* w = nullptr;
  if (!iphlp::createPipe(&r, &w, &sa, 0)) return failSystem(le.get());
  read.reset(r);
  write.reset(w);
  // Our own end must not reach the child, or its end of file never comes.
  void* ours = childReads ? w : r;
  if (!iphlp::setHandleInformation(ours, sys::kHandleFlagInherit, 0)) return failSystem(le.get());
  return {};
}

// The limit on one run of netsh. The run happens while the tunnel's locks
// are held: a netsh that hangs must not keep the machine offline behind the
// kill switch.
constexpr uint32_t kNetshLimitMs = 30000;
constexpr uint32_t kExitTerminated = 1;

// An attribute list naming the only handles a child may inherit. The list
// points at `handles`, which must outlive it.
class InheritList {
 public:
  InheritList() = default;
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  ~InheritList() {
    if (ready_) iphlp::deleteProcThreadAttributeList(words_.data());
  }

  Status init(std::span<void* const> handles) {
    auto le = sys::lastError();
    size_t size = 0;
    // The first call only tells the size and fails by design; any other
    // answer is a real failure.
    if (!iphlp::initializeProcThreadAttributeList(nullptr, 1, 0, &size)) {
      uint32_t code = le.get();
      if (code != ERROR_INSUFFICIENT_BUFFER) return failSystem(code);
    }
    if (size == 0) return failSystem(ERROR_INVALID_PARAMETER);
    words_.resize((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
    if (!iphlp::initializeProcThreadAttributeList(words_.data(), 1, 0, &size)) return failSystem(le.get());
    ready_ = true;
    if (!iphlp::updateProcThreadAttribute(words_.data(), 0, sys::kProcThreadAttributeHandleList,
                                          const_cast<void**>(handles.data()), handles.size_bytes(), nullptr,
                                          nullptr))
      return failSystem(le.get());
    return {};
  }
  void* get() { return words_.data(); }

 private:
  std::vector<uint64_t> words_;
  bool ready_ = false;
};

// Starts the system folder's `program` hidden, without arguments, with the
// given standard handles as the only handles it inherits (Winsock sockets
// and other inheritable handles of this process stay here), in the system
// folder and with an environment of the system's alone: it runs elevated.
Result<UniqueHandle> startHidden(const std::string& folder, const std::string& program, void* in, void* out) {
  auto le = sys::lastError();
  auto app = utf8::toUtf16(folder + kPathSeparator + program);
  auto dir = utf8::toUtf16(folder);
  std::u16string environment = netshEnvironment(folder);
  std::u16string cmdline = u"\"" + app + u"\"";
  void* const handles[] = {in, out};
  InheritList list;
  if (auto s = list.init(handles); !s) return fail(errorf("handle list: %w", s.error()));
  sys::StartupInfoExW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = sys::kStartfUseStdHandles | sys::kStartfUseShowWindow;
  si.StartupInfo.wShowWindow = sys::kSwHide;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = out;
  si.lpAttributeList = list.get();
  sys::ProcessInformation pi{};
  if (!iphlp::createProcessW(app.c_str(), cmdline.data(), nullptr, nullptr, 1,
                             sys::kCreateNoWindow | sys::kExtendedStartupInfoPresent | sys::kCreateUnicodeEnvironment,
                             environment.data(), dir.c_str(), &si.StartupInfo, &pi))
    return failSystem(le.get());
  UniqueHandle thread(pi.hThread);
  return UniqueHandle(pi.hProcess);
}

// One pipe end pumped on a system thread of its own, so that its blocking
// call can be cancelled. The work is shared with the thread: a thread that
// cannot be ended is left to finish by itself and touches nothing of the run.
struct PumpWork {
  UniqueHandle pipe;
  bool reads = false;
  std::string data;  // the input to write, or the output read
  std::atomic<bool> stop{false};
};

uint32_t pump(void* parameter) {
  std::unique_ptr<std::shared_ptr<PumpWork>> owned(static_cast<std::shared_ptr<PumpWork>*>(parameter));
  PumpWork& w = **owned;
  if (!w.reads) {
    uint32_t n = 0;
    if (!w.stop) (void)iphlp::writeFile(w.pipe.get(), w.data.data(), static_cast<uint32_t>(w.data.size()), &n, nullptr);
    w.pipe.reset();  // the end of its input
    return 0;
  }
  char buf[4096];
  uint32_t n = 0;
  // Ends with the writer gone (ERROR_BROKEN_PIPE), a cancel, or any other
  // failure.
  while (!w.stop && iphlp::readFile(w.pipe.get(), buf, sizeof buf, &n, nullptr) && n > 0) w.data.append(buf, n);
  return 0;
}

class Pump {
 public:
  Status start(UniqueHandle pipe, bool reads, std::string data) {
    auto le = sys::lastError();
    work_ = std::make_shared<PumpWork>();
    work_->pipe = std::move(pipe);
    work_->reads = reads;
    work_->data = std::move(data);
    auto* parameter = new std::shared_ptr<PumpWork>(work_);
    thread_.reset(iphlp::createThread(nullptr, 0, &pump, parameter, 0, nullptr));
    if (!thread_) {
      delete parameter;
      return failSystem(le.get());
    }
    return {};
  }
  bool awaitEnd(uint32_t ms) {
    if (!thread_ || ended_) return true;
    ended_ = iphlp::waitForSingleObject(thread_.get(), ms) == sys::kWaitObject0;
    return ended_;
  }
  // CancelSynchronousIo cancels only a call in progress: a thread between two
  // calls is cancelled again, a bounded number of times.
  bool end() {
    if (!thread_ || ended_) return true;
    work_->stop = true;
    for (int i = 0; i < kCancelTries && !awaitEnd(0); ++i) {
      (void)iphlp::cancelSynchronousIo(thread_.get());  // ERROR_NOT_FOUND: between calls
      if (awaitEnd(kCancelPauseMs)) break;
    }
    return ended_;
  }
  // What was read; empty while the thread may still write it.
  std::string output() const { return ended_ && work_ ? work_->data : std::string(); }

 private:
  static constexpr int kCancelTries = 10;
  static constexpr uint32_t kCancelPauseMs = 100;
  std::shared_ptr<PumpWork> work_;
  UniqueHandle thread_;
  bool ended_ = false;
};

// How long a process told to end, and then its pipes, get to close.
constexpr uint32_t kEndMs = 5000;

// Waits for the process within the limit; past it, ends the process and
// gives it a bounded time to be gone.
Status awaitOrEnd(void* process) {
  auto le = sys::lastError();
  uint32_t waited = iphlp::waitForSingleObject(process, kNetshLimitMs);
  if (waited == sys::kWaitObject0) return {};
  // A wait that failed (WAIT_FAILED) cannot tell when netsh ends: it is
  // ended as at the limit, and the wait's reason is given.
  bool late = waited == sys::kWaitTimeout;
  Error waitError = Error::system(le.get());
  if (!iphlp::terminateProcess(process, kExitTerminated)) {
    Error cause = Error::system(le.get());
    if (late) return fail(errorf("not finished after %d s, and could not be ended: %w", kNetshLimitMs / 1000, cause));
    return fail(errorf("could not be waited for nor ended: %w", cause));
  }
  // TerminateProcess only starts the end: a process inside a driver's call
  // stays until the call returns.
  if (iphlp::waitForSingleObject(process, kEndMs) != sys::kWaitObject0)
    return fail(errorf("not finished after %d s, and still there %d s after being ended", kNetshLimitMs / 1000,
                       kEndMs / 1000));
  if (late) return fail(errorf("not finished after %d s; ended", kNetshLimitMs / 1000));
  return fail(errorf("ended, as it could not be waited for: %w", waitError));
}

// Runs the system folder's program to its end (or the limit) with `input`
// written to the pipe `inWrite` by a thread of its own; its exit code, and
// everything it printed. Returns within a bound whatever the child does.
Result<uint32_t> runWithInput(const std::string& folder, const std::string& program, UniqueHandle inRead,
                              UniqueHandle inWrite, const std::string& input, std::string& output) {
  UniqueHandle outRead, outWrite;
  if (auto s = makePipe(outRead, outWrite, false); !s) return fail(s.error());
  auto process = startHidden(folder, program, inRead.get(), outWrite.get());
  if (!process) return fail(process.error());
  inRead.reset();
  outWrite.reset();
  Pump writer, reader;
  Status started = writer.start(std::move(inWrite), false, input);
  if (started) started = reader.start(std::move(outRead), true, {});
  if (!started) {
    (void)iphlp::terminateProcess(process->get(), kExitTerminated);
    writer.end();
    return fail(errorf("pipe thread: %w", started.error()));
  }
  Status finished = awaitOrEnd(process->get());
  // The pipes close with the process unless another holds their ends (a
  // process it started): they get a bounded time, then their calls are
  // cancelled. While the process stays, they are cancelled at once.
  bool closed = finished && reader.awaitEnd(kEndMs) && writer.awaitEnd(kEndMs);
  if (!closed) {
    reader.end();
    writer.end();
  }
  output = reader.output();
  if (!finished) return fail(finished.error());
  if (!closed) return fail(errorf("its pipes still open %d s after it ended", kEndMs / 1000));
  auto le = sys::lastError();
  uint32_t code = 0;
  if (!iphlp::getExitCodeProcess(process->get(), &code)) return failSystem(le.get());
  return code;
}

}  // namespace

Status runNetsh(std::span<const std::string> commands) {
  auto dir = systemDirectory();
  if (!dir) return fail(dir.error());
  UniqueHandle inRead, inWrite;
  if (auto s = makePipe(inRead, inWrite, true); !s) return fail(errorf("runNetsh stdin pipe - %w", s.error()));
  std::string output;
  auto code = runWithInput(*dir, "netsh.exe", std::move(inRead), std::move(inWrite), netshInput(commands), output);
  std::string cleaned = cleanNetshOutput(output);
  if (!code) return fail(errorf("netsh: %v: %#q", code.error(), cleaned));
  if (*code != 0) return fail(errorf("netsh: %v: %#q", "exit status " + std::to_string(*code), cleaned));
  if (!cleaned.empty()) return fail(errorf("netsh: %#q", cleaned));
  return {};
}

Status fallbackSetDNSForFamily(LUID luid, AddressFamily family, std::span<const std::vector<uint8_t>> servers) {
  auto row = IPInterface(luid, family);
  if (!row) return fail(row.error());
  auto commands = netshDnsCommands(family, row->InterfaceIndex, servers);
  return runNetsh(commands);
}

namespace {

class RegKey {
 public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() { close(); }
  Status open(const std::string& path, uint32_t access) {
    auto wide = utf8::toUtf16(path);
    return iphlp::check(static_cast<uint32_t>(iphlp::regOpenKeyExW(
        reinterpret_cast<void*>(iphlp::kHkeyLocalMachine), wide.c_str(), 0, access, &h_)));
  }
  void close() {
    if (h_) iphlp::regCloseKey(std::exchange(h_, nullptr));
  }
  void* get() const { return h_; }

 private:
  void* h_ = nullptr;
};

Result<std::vector<std::string>> multiString(void* key, const std::u16string& name) {
  uint32_t type = 0, size = 0;
  if (auto s = iphlp::check(iphlp::regQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size)); !s)
    return fail(s.error());
  std::u16string data((size + 1) / 2, u'\0');
  if (auto s = iphlp::check(iphlp::regQueryValueExW(key, name.c_str(), nullptr, &type,
                                                    reinterpret_cast<uint8_t*>(data.data()), &size));
      !s)
    return fail(s.error());
  if (type != iphlp::kRegMultiSz) return fail("unexpected key value type");
  data.resize(size / 2);
  std::vector<std::string> out;
  for (size_t i = 0; i < data.size();) {
    size_t end = data.find(u'\0', i);
    if (end == std::u16string::npos) end = data.size();
    if (end == i) break;  // the empty string that ends the list
    out.push_back(utf8::fromUtf16(std::u16string_view(data).substr(i, end - i)));
    i = end + 1;
  }
  return out;
}

}  // namespace

Status fallbackSetDNSDomain(LUID luid, const std::string& domain) {
  auto guid = GUID(luid);
  if (!guid) return fail(errorf("Error converting luid to guid: %w", guid.error()));
  std::vector<std::string> ipConfig;
  {
    RegKey adapter;
    std::string path = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\" + registryGuid(*guid);
    if (auto s = adapter.open(path, iphlp::kKeyQueryValue); !s)
      return fail(errorf("Error opening adapter-specific TCP/IP network registry key: %w", s.error()));
    auto value = multiString(adapter.get(), u"IpConfig");
    adapter.close();
    if (!value) return fail(errorf("Error reading IpConfig registry key: %w", value.error()));
    ipConfig = std::move(*value);
  }
  if (ipConfig.empty()) return fail("No TCP/IP interfaces found on adapter");
  RegKey service;
  if (auto s = service.open("SYSTEM\\CurrentControlSet\\Services\\" + ipConfig.front(), iphlp::kKeySetValue); !s)
    return fail(errorf("Unable to open TCP/IP network registry key: %w", s.error()));
  auto text = utf8::toUtf16(domain);
  return iphlp::check(static_cast<uint32_t>(iphlp::regSetValueExW(
      service.get(), u"Domain", 0, iphlp::kRegSz, reinterpret_cast<const uint8_t*>(text.c_str()),
      static_cast<uint32_t>((text.size() + 1) * 2))));
}

}  // namespace tv::winipcfg
