#include "winipcfg/netsh.h"

#include <span>
#include <thread>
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

std::string readAll(void* pipe) {
  std::string out;
  char buf[4096];
  uint32_t n = 0;
  while (iphlp::readFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  return out;  // ends with the writer gone (ERROR_BROKEN_PIPE) or any other failure
}

// Waits for the process within the limit; past it, ends the process (which
// closes its pipe ends, so that our reader and writer finish too).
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
  iphlp::waitForSingleObject(process, sys::kInfinite);
  if (late) return fail(errorf("not finished after %d s; ended", kNetshLimitMs / 1000));
  return fail(errorf("ended, as it could not be waited for: %w", waitError));
}

// Runs the system folder's program to its end (or the limit) with `input`
// written to the pipe `inWrite` by a task of its own; its exit code, and
// everything it printed.
Result<uint32_t> runWithInput(const std::string& folder, const std::string& program, UniqueHandle inRead,
                              UniqueHandle inWrite, const std::string& input, std::string& output) {
  UniqueHandle outRead, outWrite;
  if (auto s = makePipe(outRead, outWrite, false); !s) return fail(s.error());
  auto process = startHidden(folder, program, inRead.get(), outWrite.get());
  if (!process) return fail(process.error());
  inRead.reset();
  outWrite.reset();
  std::thread writer([h = std::move(inWrite), &input]() mutable {
    uint32_t n = 0;
    (void)iphlp::writeFile(h.get(), input.data(), static_cast<uint32_t>(input.size()), &n, nullptr);
    h.reset();  // the end of its input
  });
  std::thread reader([&output, h = outRead.get()] { output = readAll(h); });
  Status finished = awaitOrEnd(process->get());
  reader.join();
  writer.join();
  if (!finished) return fail(finished.error());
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
