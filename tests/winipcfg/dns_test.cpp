// DNS settings: SetInterfaceDnsSettings, and on an older Windows the real
// netsh.exe child process and the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <tuple>
#include <signal.h>
#include <unistd.h>
#include <fstream>

#include "sim/base/control.h"
#include "sim/registry/registry.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"
#include "winipcfg/dnstext.h"
#include "winipcfg/fixture.h"
#include "winipcfg/netsh.h"

namespace tv::winipcfg::test {
namespace {

using Strings = std::vector<std::string>;
using Dns = NetTest;

// A notice netsh may print in a run that went well; runNetsh must not take it for a failure.
constexpr char kNoServers[] = "There are no Domain Name Servers (DNS) configured on this computer.";

// Where the older path leaves the domain, as the value "Domain".
std::string interfacesKey(const sim::net::Interface& i) {
  return "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\" + registryGuid(i.guid);
}
// The adapter's own key: its "IpConfig" value lists the service keys the domain is written to, so
// the tests damage it to make that step fail.
std::string adaptersKey(const sim::net::Interface& i) {
  return "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Adapters\\" + registryGuid(i.guid);
}

std::vector<std::vector<uint8_t>> mixedServers() {
  auto mapped = ip("::ffff:10.0.0.2");
  return {ip("10.0.0.1"), ip("2001:db8::1"), mapped};
}

TEST_F(Dns, AFamilyOtherThanIPv4OrIPv6ChangesNothing) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  // Forgets calls made so far, so that the empty list at the end speaks of SetDNS alone.
  control::clearCalls();
  auto s = SetDNS(tun.luid, AF_UNSPEC_, mixedServers(), {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().systemCode(), 1233u);
  EXPECT_TRUE(control::calls().empty());
}

TEST_F(Dns, ModernSettingsPerFamily) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  Strings domains = {"corp.example", "lab.example"};
  ASSERT_TRUE(SetDNS(tun.luid, AF_INET_, mixedServers(), domains));
  ASSERT_TRUE(SetDNS(tun.luid, AF_INET6_, mixedServers(), {}));
  auto calls = control::dnsSettingsCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].guid, tun.guid);
  EXPECT_EQ(calls[0].version, 1u);
  // The flags of the two families differ in the lowest bit only: 0x6 for IPv4, 0x7 for IPv6.
  EXPECT_EQ(calls[0].flags, 0x6u);
  EXPECT_EQ(calls[0].nameServer, "10.0.0.1,10.0.0.2");
  EXPECT_EQ(calls[0].searchList, "corp.example,lab.example");
  // The domains travel in the search list; the separate domain field is left unset.
  EXPECT_EQ(calls[0].domain, std::nullopt);
  EXPECT_EQ(calls[1].flags, 0x7u);
  EXPECT_EQ(calls[1].nameServer, "2001:db8::1");
  EXPECT_EQ(calls[1].searchList, "");
  EXPECT_EQ(sim::net::dns(tun.luid, AF_INET_).servers, (Strings{"10.0.0.1", "10.0.0.2"}));
  EXPECT_EQ(sim::net::dns(tun.luid, AF_INET_).searchList, domains);
  EXPECT_EQ(sim::net::dns(tun.luid, AF_INET6_).servers, Strings{"2001:db8::1"});

  control::clearCalls();
  ASSERT_TRUE(FlushDNS(tun.luid, AF_INET_));
  ASSERT_TRUE(FlushDNS(tun.luid, AF_INET6_));
  calls = control::dnsSettingsCalls();
  ASSERT_EQ(calls.size(), 2u);
  // A flush sends the same flags with empty texts. That clears both lists, where a call without
  // those flags would leave them as they were.
  for (const auto& c : calls) {
    EXPECT_EQ(c.nameServer, "");
    EXPECT_EQ(c.searchList, "");
  }
  EXPECT_EQ(calls[0].flags, 0x6u);
  EXPECT_EQ(calls[1].flags, 0x7u);
  EXPECT_TRUE(sim::net::dns(tun.luid, AF_INET_).servers.empty());
  EXPECT_TRUE(sim::net::dns(tun.luid, AF_INET_).searchList.empty());
  EXPECT_TRUE(sim::net::dns(tun.luid, AF_INET6_).servers.empty());
  EXPECT_TRUE(control::netshLines().empty());
}

TEST_F(Dns, ModernFailureIsReturnedWithoutFallback) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  control::failCall("SetInterfaceDnsSettings", ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetDNS(tun.luid, AF_INET_, mixedServers(), {}).error().systemCode(), ERROR_ACCESS_DENIED);
  // A fallback would show as netsh lines or as a Domain value; neither may appear once the modern
  // call exists and has refused.
  EXPECT_TRUE(control::netshLines().empty());
  EXPECT_EQ(sim::registry::stringValue(interfacesKey(tun), "Domain"), std::nullopt);
}

TEST_F(Dns, ATextWithAZeroCharacterFailsBeforeAnyCall) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  control::clearCalls();
  // The length is given so that the zero stays in the text. Passed on as a zero-terminated string
  // it would be cut to "a", a different domain, hence the failure.
  Strings domains = {std::string("a\0b", 3)};
  EXPECT_FALSE(SetDNS(tun.luid, AF_INET_, {}, domains));
  EXPECT_TRUE(control::calls().empty());
}

TEST_F(Dns, OlderWindowsRunsNetshAndWritesTheDomain) {
  control::setDnsSettingsAvailable(false);
  // The index is fixed because the netsh lines name the interface by it.
  auto tun = sim::net::addInterface(sim::net::InterfaceSpec{.alias = "Tavrin", .type = 53, .index = 12});
  std::vector<std::vector<uint8_t>> servers = {ip("1.1.1.1")};
  ASSERT_TRUE(SetDNS(tun.luid, AF_INET_, servers, {}));
  // The whole script for one server: the first line drops the old servers, then one line adds each
  // new one, and "exit" ends netsh.
  EXPECT_EQ(control::netshLines(),
            (Strings{"interface ipv4 set dnsservers name=12 source=static address=none validate=no register=both\r\n",
                     "interface ipv4 add dnsservers name=12 address=1.1.1.1 validate=no\r\n", "exit\r\n"}));
  EXPECT_EQ(sim::net::dns(tun.luid, AF_INET_).servers, Strings{"1.1.1.1"});
  // Without domains an empty value is written, so that an earlier domain does not stay; that
  // differs from std::nullopt, where no value exists.
  EXPECT_EQ(sim::registry::stringValue(interfacesKey(tun), "Domain"), "");
  EXPECT_TRUE(control::dnsSettingsCalls().empty());

  ASSERT_TRUE(SetDNS(tun.luid, AF_INET6_, mixedServers(), Strings{"corp.example", "lab.example"}));
  EXPECT_EQ(sim::net::dns(tun.luid, AF_INET6_).servers, Strings{"2001:db8::1"});
  // Domain takes one name, so the first of the two is used.
  EXPECT_EQ(sim::registry::stringValue(interfacesKey(tun), "Domain"), "corp.example");
  ASSERT_TRUE(FlushDNS(tun.luid, AF_INET6_));
  EXPECT_TRUE(sim::net::dns(tun.luid, AF_INET6_).servers.empty());
  EXPECT_EQ(sim::registry::stringValue(interfacesKey(tun), "Domain"), "");
}

TEST_F(Dns, NetshFailureStopsBeforeTheDomain) {
  control::setDnsSettingsAvailable(false);
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  // The same server twice: the second add is refused, which makes netsh itself end with status 1.
  std::vector<std::vector<uint8_t>> servers = {ip("1.1.1.1"), ip("1.1.1.1")};
  auto s = SetDNS(tun.luid, AF_INET_, servers, Strings{"corp.example"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "netsh: exit status 1: `The object already exists.`");
  // The servers come first and the domain second, so a failed netsh leaves the registry untouched.
  EXPECT_EQ(sim::registry::stringValue(interfacesKey(tun), "Domain"), std::nullopt);
}

// The system's netsh.exe replaced by a script (or by nothing).
class NetshScript : public Dns {
 protected:
  void install(const std::string& body) {
    std::string dir = root_ + "/Windows/System32";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/netsh.exe") << "#!/bin/sh\ncat >/dev/null\n" << body;
    std::filesystem::permissions(dir + "/netsh.exe", std::filesystem::perms::owner_all);
  }
  // A netsh that never ends by itself (a hung one). It lives no longer than
  // this test process, so a test that fails before ending it leaves nothing
  // behind.
  void installNetshThatNeverEnds() {
    install("printf 'netsh>'\nexec tail --pid=" + std::to_string(::getpid()) + " -f /dev/null\n");
  }
  // Ends a process a netsh script left behind, whose pid it wrote to
  // `file` under the test's folder.
  void endLeftBehind(const std::string& file) {
    std::ifstream in(root_ + "/" + file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
  }
  void TearDown() override {
    endLeftBehind("netsh.pid");
    endLeftBehind("holder.pid");
    Dns::TearDown();
  }
  void remove() {
    std::string dir = root_ + "/Windows/System32";
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/nonexistent/netsh", dir + "/netsh.exe");
  }
};

TEST_F(NetshScript, OutputAndExitStatus) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: success
  };
  // Text left over once the prompts and the notice are taken out is a failure even with exit
  // status 0, as "Ok." shows. One line is quoted in backquotes; several are put in double quotes
  // with their line ends written as \n.
  const Case cases[] = {
      {"prompts and notice", std::string("printf 'netsh>\\r\\nnetsh>") + kNoServers + "\\r\\nnetsh>\\r\\n'\n", ""},
      {"one line", "printf 'netsh>Ok.\\r\\nnetsh>'\n", "netsh: `Ok.`"},
      {"two lines", "printf 'one\\r\\ntwo\\r\\n'\n", "netsh: \"one\\ntwo\""},
      {"exit status", "exit 3\n", "netsh: exit status 3: ``"},
      {"exit status and output", "echo 'netsh>bad'; exit 1\n", "netsh: exit status 1: `bad`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    install(c.body);
    Strings commands = {"interface ipv4 set dnsservers name=3 source=static address=none validate=no register=both"};
    auto s = runNetsh(commands);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().text();
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

// netsh gets its two pipe ends and nothing else of ours; our own ends are
// the ones kept from it.
TEST_F(NetshScript, OnlyItsPipeEndsReachIt) {
  install("printf 'netsh>'\n");
  // Clears the records of earlier runs, so that the pipes and launches counted below belong to
  // this one.
  sim::control::clearProcessRecords();
  ASSERT_TRUE(runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static address=none"}));
  auto pipes = sim::control::pipes();
  auto launches = sim::control::launches();
  ASSERT_EQ(pipes.size(), 2u);
  ASSERT_EQ(launches.size(), 1u);
  // The first pipe carries commands to netsh, the second its output back. We keep input.write and
  // output.read.
  const auto& input = pipes[0];
  const auto& output = pipes[1];
  auto made = sim::control::handleInformationCalls();
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].handle, input.write);
  EXPECT_EQ(made[1].handle, output.read);
  // The mask names the inherit bit and the flags of 0 clear it. If netsh inherited input.write, it
  // would hold its own input open and never see the end of it.
  for (const auto& m : made) EXPECT_EQ(std::pair(m.mask, m.flags), std::pair(sys::kHandleFlagInherit, 0u));
  const auto& l = launches[0];
  // Standard error shares the output pipe's writing end, so the list below has two handles, not
  // three.
  EXPECT_EQ(std::tuple(l.stdInput, l.stdOutput, l.stdError), std::tuple(input.read, output.write, output.write));
  ASSERT_TRUE(l.handleList) << "netsh inherits every inheritable handle";
  EXPECT_EQ(*l.handleList, (std::vector<void*>{input.read, output.write}));
}

// netsh runs elevated on our behalf: it starts in the system folder with
// the system's own values for an environment, nothing of ours.
TEST_F(NetshScript, StartsInTheSystemFolderWithTheSystemsEnvironmentOnly) {
  std::string system = root_ + "/Windows/System32", windows = root_ + "/Windows";
  install("{ pwd; env | grep -v '^PWD=' | sort; } >'" + root_ + "/seen'\nprintf 'netsh>'\n");
  ::setenv("TV_PARENT_ONLY", "ours", 1);
  sim::control::clearProcessRecords();
  auto s = runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static address=none"});
  ::unsetenv("TV_PARENT_ONLY");
  ASSERT_TRUE(s) << s.error().text();
  Strings want = {"ComSpec=" + system + "/cmd.exe",
                  "Path=" + system,
                  "PATHEXT=.COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC",
                  "SystemRoot=" + windows,
                  "TEMP=" + windows + "/TEMP",
                  "TMP=" + windows + "/TEMP",
                  "windir=" + windows};
  auto launches = sim::control::launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].currentDirectory, system);
  EXPECT_EQ(launches[0].environment, want);

  std::ifstream seen(root_ + "/seen");
  std::string cwd;
  std::getline(seen, cwd);
  EXPECT_EQ(cwd, system);
  Strings env;
  for (std::string l; std::getline(seen, l);) env.push_back(l);
  want.push_back("TAVRIN_SIM_NETSTACK_FD=3");  // the simulation's own channel
  std::sort(want.begin(), want.end());
  EXPECT_EQ(env, want);
}

// A netsh that never ends is ended at the limit, and the run fails: the
// tunnel's locks are held meanwhile. The limit is measured on the system's
// tick, which the test advances.
TEST_F(NetshScript, ANetshThatNeverEndsIsEndedAfterThirtySeconds) {
  installNetshThatNeverEnds();
  std::promise<Status> done;
  auto result = done.get_future();
  // runNetsh blocks until netsh is gone, so it runs in a thread of its own while this one moves
  // the clock; the promise carries its result back.
  std::thread run([&] { done.set_value(runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static"})); });
  // The tick may move only once the wait has begun; moved earlier, the time would not count
  // towards the limit.
  sim::control::awaitTimedWait();
  // 29999 ms leave the run going and one more makes 30000, so the limit is checked to the
  // millisecond.
  sim::control::advanceTick(29999);
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "ended before the limit";
  sim::control::advanceTick(1);
  Status s = result.get();
  run.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "netsh: not finished after 30 s; ended: ``");
}

// TerminateProcess only starts a process's end: one that stays terminating
// (inside a driver's call) is given 5 s, then the run fails without it, its
// pipes' calls cancelled. Every bound is measured on the system's tick.
TEST_F(NetshScript, ANetshThatStaysTerminatingIsLeftAfterFiveSeconds) {
  install("echo $$ >'" + root_ + "/netsh.pid'\nprintf 'netsh>'\nexec tail --pid=" + std::to_string(::getpid()) +
          " -f /dev/null\n");
  sim::control::holdTermination(true);
  size_t waits = sim::control::timedWaitsBegun();
  std::promise<Status> done;
  auto result = done.get_future();
  std::thread run([&] { done.set_value(runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static"})); });
  sim::control::awaitTimedWaitsBegun(waits + 1);
  sim::control::advanceTick(30000);
  sim::control::awaitTimedWaitsBegun(waits + 2);
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "did not wait after ending it";
  sim::control::advanceTick(5000);
  Status s = result.get();
  run.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "netsh: not finished after 30 s, and still there 5 s after being ended: ``");
  auto launches = sim::control::launches();
  ASSERT_FALSE(launches.empty());
}

// A process netsh started and left running holds its output pipe open: netsh
// has ended, but its output cannot be known whole. After 5 s the reader's
// call is cancelled and the run fails.
TEST_F(NetshScript, APipeHeldOpenByAnotherProcessIsLeftAfterFiveSeconds) {
  install("printf 'netsh>'\n(exec tail --pid=" + std::to_string(::getpid()) + " -f /dev/null) 3>&- &\necho $! >'" +
          root_ + "/holder.pid'\nexit 0\n");
  size_t waits = sim::control::timedWaitsBegun();
  std::promise<Status> done;
  auto result = done.get_future();
  std::thread run([&] { done.set_value(runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static"})); });
  sim::control::awaitTimedWaitsBegun(waits + 2);  // netsh's end, then its output's
  EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "did not wait for the output";
  sim::control::advanceTick(5000);
  Status s = result.get();
  run.join();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "netsh: its pipes still open 5 s after it ended: ``");
}

// A wait for netsh that fails (WAIT_FAILED) cannot tell when it ends: it is
// ended, and the run fails with the wait's reason, not a time-out.
using WaitFn = uint32_t (*)(void*, uint32_t);
// Where failFirstWait sends the later waits. It is a global because the replacement is a plain
// function pointer and can capture nothing; it must be set before the replacement goes in.
WaitFn simulatedWait = nullptr;
uint32_t failFirstWait(void* handle, uint32_t ms) {
  // The counter is not set back, so one wait in the whole process fails and every later one goes
  // through.
  static std::atomic<int> calls{0};
  if (calls++ == 0) {
    // Windows gives the reason for WAIT_FAILED through the last error, so it has to be set before
    // returning.
    sys::lastError().set(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFF;  // WAIT_FAILED
  }
  return simulatedWait(handle, ms);
}

TEST_F(NetshScript, AWaitThatFailsEndsNetshWithTheWaitsReason) {
  installNetshThatNeverEnds();
  // Looked up before the replacement: afterwards the name would lead to failFirstWait, which would
  // then call itself.
  simulatedWait = reinterpret_cast<WaitFn>(*sys::resolve("kernel32.dll", "WaitForSingleObject"));
  sys::replaceProc("kernel32.dll", "WaitForSingleObject", reinterpret_cast<sys::ProcAddr>(&failFirstWait));
  auto s = runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static"});
  // Put back before the first check, since a failing ASSERT leaves the test at once and later
  // tests would keep the replacement.
  sys::replaceProc("kernel32.dll", "WaitForSingleObject", reinterpret_cast<sys::ProcAddr>(simulatedWait));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ERROR_INVALID_HANDLE)) << s.error().text();
  EXPECT_EQ(s.error().text(), "netsh: ended, as it could not be waited for: " + systemMessage(ERROR_INVALID_HANDLE) + ": ``");
}

// The list of handles netsh may inherit cannot be made: the run fails with
// the system's reason, starts nothing and leaves no pipe end and no
// attribute list behind.
TEST_F(NetshScript, AHandleListThatCannotBeMadeStartsNothing) {
  install("printf 'netsh>'\n");
  using sim::control::AttributeCall;
  struct Case {
    const char* name;
    AttributeCall call;
    uint32_t code;
  };
  const Case cases[] = {
      {"size query refused", AttributeCall::SizeQuery, ERROR_INVALID_PARAMETER},
      {"no memory", AttributeCall::Initialize, ERROR_NOT_ENOUGH_MEMORY},
      {"attribute refused", AttributeCall::Update, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::control::clearProcessRecords();
    size_t handles = sim::control::openHandles();
    // The three cases fail at successive steps of making the list: asking for its size,
    // initializing it and adding the handles. What has to be cleaned up differs each time.
    sim::control::failAttributeCall(c.call, c.code);
    auto s = runNetsh(Strings{"interface ipv4 set dnsservers name=3 source=static address=none"});
    // A code of 0 lifts the failure, so the next case fails at its own step only.
    sim::control::failAttributeCall(c.call, 0);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(c.code)) << s.error().text();
    EXPECT_EQ(s.error().text(), "netsh: handle list: " + systemMessage(c.code) + ": ``");
    EXPECT_TRUE(sim::control::launches().empty());
    // The pipes are made before the list, so both exist by then; the unchanged handle count shows
    // that their four ends were closed again.
    EXPECT_EQ(sim::control::pipes().size(), 2u);
    EXPECT_EQ(sim::control::openHandles(), handles) << "a pipe end was left open";
    EXPECT_EQ(sim::control::liveAttributeLists(), 0u) << "the attribute list was not deleted";
  }
}

TEST_F(NetshScript, AMissingProgramFailsWithTheSystemError) {
  remove();
  // No commands are needed, as the run fails at the launch.
  auto s = runNetsh(Strings{});
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(s.error().text(), "netsh: " + systemMessage(ERROR_FILE_NOT_FOUND) + ": ``");
}

TEST_F(Dns, RegistryFailuresWriteNothing) {
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  // A service key that does not exist, in the form IpConfig uses: relative to the Services key.
  std::string missingService = "Tcpip\\Parameters\\Interfaces\\{00000000-0000-0000-0000-000000000000}";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string prefix;
    uint32_t code;
  };
  // Counted once before all the cases, so a key left open on any failing path shows at the end.
  size_t handles = sim::control::openHandles();
  // The order matters, as the cases share one adapter: the second deletes its key, and the third
  // makes the key again by writing a value of the wrong type, which the fourth then replaces with
  // a list. A code of 0 means that the error was found in the data and has no system code behind
  // it.
  const Case cases[] = {
      {"empty IpConfig", [&] { sim::registry::setMultiString(adaptersKey(tun), "IpConfig", {}); },
       "No TCP/IP interfaces found on adapter", 0},
      {"no adapter key", [&] { sim::registry::deleteTree(adaptersKey(tun)); },
       "Error opening adapter-specific TCP/IP network registry key: ", ERROR_FILE_NOT_FOUND},
      {"IpConfig of another type", [&] { sim::registry::setString(adaptersKey(tun), "IpConfig", "x"); },
       "Error reading IpConfig registry key: unexpected key value type", 0},
      {"no service key", [&] { sim::registry::setMultiString(adaptersKey(tun), "IpConfig", {missingService}); },
       "Unable to open TCP/IP network registry key: ", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto s = fallbackSetDNSDomain(tun.luid, "corp.example");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().text().starts_with(c.prefix)) << s.error().text();
    EXPECT_EQ(s.error().systemCode(), c.code);
    EXPECT_EQ(sim::registry::stringValue(interfacesKey(tun), "Domain"), std::nullopt);
    // Nor may the missing service key be created by the attempt to write to it.
    EXPECT_FALSE(sim::registry::value("SYSTEM\\CurrentControlSet\\Services\\" + missingService, "Domain"));
  }
  EXPECT_EQ(sim::control::openHandles(), handles) << "a registry key was left open";
  // No interface has this LUID, so it fails at the first step, before the registry is read.
  auto missing = fallbackSetDNSDomain(0x4242, "x");
  EXPECT_TRUE(missing.error().text().starts_with("Error converting luid to guid: "));
}

TEST_F(Dns, EmptyIpConfigThroughSetDNS) {
  control::setDnsSettingsAvailable(false);
  auto tun = sim::net::addInterface("Tavrin", sim::net::kIfTypePropVirtual);
  // The same damage as in the first case above, now met on the way through SetDNS.
  sim::registry::setMultiString(adaptersKey(tun), "IpConfig", {});
  auto s = SetDNS(tun.luid, AF_INET_, std::vector<std::vector<uint8_t>>{ip("9.9.9.9")}, {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "No TCP/IP interfaces found on adapter");
  // The servers stay set although SetDNS reports a failure: a domain that cannot be written does
  // not undo what netsh has done.
  EXPECT_EQ(sim::net::dns(tun.luid, AF_INET_).servers, Strings{"9.9.9.9"}) << "netsh ran first";
}

}  // namespace
}  // namespace tv::winipcfg::test
