/*
 * Checks the process side of the simulated kernel: environment and known folders, UI language,
 * host name, elevation and token records, child launches, cancelled pipe reads and the tick count.
 * Tests set the scene through control:: and read it back through the sys:: wrappers, or through
 * raw entry points resolved by name where a wrapper would hide the detail. The launch tests write
 * a small shell script into the test's root folder, start it, wait for it to end and compare what
 * it wrote with the expectation. Environment variables belong to the whole test process, so
 * ScopedEnv puts former values back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "sim/base/control.h"
#include "sim/base/environment.h"
#include "sim/fixture.h"
#include "sim/security/security_model.h"
#include "sys/lasterror.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "sys/winapi.h"
#include "sys/winapi_types.h"
#include "sys/winerror.h"

namespace tv::sim {
namespace {

using test::SimTest;
using ProcessSim = SimTest;

// Sets an environment variable for the length of a test.
class ScopedEnv {
 public:
  // A null value removes the variable for the length of the scope, which differs from setting it
  // to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string before the change, because setenv and unsetenv may invalidate the
    // pointer that getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Nested scopes over one variable unwind correctly because destructors run in reverse order,
  // each restoring what its own constructor found.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Kept as a pointer and not copied, so the name has to outlive the object; string literals do.
  const char* name_;
  // Empty optional: the variable did not exist and is removed again. An empty string: it existed
  // without a value.
  std::optional<std::string> old_;
};

// Only absent variables are filled in: USERPROFILE is set beforehand and has to survive. The names
// are read back in other spellings because Windows ignores case in them.
TEST_F(ProcessSim, MissingFolderVariablesPointIntoTheRoot) {
  ScopedEnv local("LOCALAPPDATA", nullptr);
  ScopedEnv roaming("APPDATA", nullptr);
  ScopedEnv programs("ProgramFiles", nullptr);
  ScopedEnv profile("USERPROFILE", "/already/set");
  // The user comes first because the default paths contain the name.
  control::setCurrentUser("erin");
  setDefaultFolders();
  EXPECT_EQ(sys::getEnvironmentVariable("LOCALAPPDATA").value_or(""), root_ + "/Users/erin/AppData/Local");
  EXPECT_EQ(sys::getEnvironmentVariable("AppData").value_or(""), root_ + "/Users/erin/AppData/Roaming");
  EXPECT_EQ(sys::getEnvironmentVariable("PROGRAMFILES").value_or(""), root_ + "/Program Files");
  EXPECT_EQ(sys::getEnvironmentVariable("USERPROFILE").value_or(""), "/already/set");
  EXPECT_EQ(sys::getKnownFolderPath(sys::KnownFolder::LocalAppData).value_or(""),
            root_ + "/Users/erin/AppData/Local");
}

TEST_F(ProcessSim, KnownFoldersDoNotFollowTheEnvironment) {
  ScopedEnv local("LOCALAPPDATA", "/elsewhere");
  // The Windows call hands out memory the caller must free; an unchanged count afterwards shows
  // that the wrapper released it.
  size_t before = control::liveAllocations();
  auto path = sys::getKnownFolderPath(sys::KnownFolder::RoamingAppData);
  ASSERT_TRUE(path);
  // rfind with start position 0 can match only at the beginning, so this tests that the path
  // starts with the root.
  EXPECT_EQ(path->rfind(root_, 0), 0u) << *path;
  EXPECT_EQ(control::liveAllocations(), before);
}

// The host's environment tells names apart by case, so two spellings can exist at once, while a
// Windows lookup ignores case. An exact match settles which one is returned.
TEST_F(ProcessSim, TheExactSpellingWinsAmongSeveral) {
  ScopedEnv a("TV_SPELL", "upper");
  ScopedEnv b("tv_spell", "lower");
  EXPECT_EQ(sys::getEnvironmentVariable("tv_spell").value_or(""), "lower");
  EXPECT_EQ(sys::getEnvironmentVariable("TV_SPELL").value_or(""), "upper");
  // Setting a third spelling replaces the other two, so that one variable is left, as on Windows.
  ASSERT_TRUE(sys::setEnvironmentVariable("Tv_Spell", "one"));
  EXPECT_EQ(std::getenv("TV_SPELL"), nullptr);
  EXPECT_EQ(std::getenv("tv_spell"), nullptr);
  EXPECT_STREQ(std::getenv("Tv_Spell"), "one");
  // No ScopedEnv covers this spelling, so it is removed by hand to keep it from later tests.
  unsetenv("Tv_Spell");
}

// The low ten bits of an id are the language and the bits above them the regional variant: fr_FR
// 0x040C and fr_CA 0x0C0C share 0x0C. An unknown region falls back to the language's default
// (fr_XX gives 0x040C), an unknown language to 0x0409. Case is ignored, and a modifier such as
// @cyrillic can select another variant.
TEST_F(ProcessSim, LanguageTable) {
  struct Case {
    const char* locale;
    uint16_t id;
  } cases[] = {
      {"ru_RU.UTF-8", 0x0419}, {"uz_UZ.UTF-8", 0x0443}, {"uz", 0x0443},        {"uz_UZ@cyrillic", 0x0843},
      {"en_US.UTF-8", 0x0409}, {"en_GB", 0x0809},       {"ar", 0x0401},        {"ar_EG.UTF-8", 0x0C01},
      {"zh_CN.UTF-8", 0x0804}, {"zh_TW", 0x0404},       {"hi_IN", 0x0439},     {"hi", 0x0439},
      {"fr_FR.UTF-8", 0x040C}, {"fr_CA", 0x0C0C},       {"fr_XX", 0x040C},     {"de_AT", 0x0C07},
      {"C", 0x0409},           {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},   {"", 0x0409},
      {"xx_YY", 0x0409},       {"RU_ru", 0x0419},
  };
  for (auto& c : cases) EXPECT_EQ(control::langIdForLocale(c.locale), c.id) << c.locale;
}

TEST_F(ProcessSim, LanguageFollowsTheLocaleVariablesInOrder) {
  // Removed first, since a value from the machine running the tests would override the two
  // variables below.
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", "fr_FR.UTF-8");
  ScopedEnv lang("LANG", "ru_RU.UTF-8");
  EXPECT_EQ(sys::getUserDefaultUILanguage(), 0x040C);
  {
    // LC_ALL outranks both others, so the French LC_MESSAGES no longer counts.
    ScopedEnv all2("LC_ALL", "zh_CN.UTF-8");
    EXPECT_EQ(sys::getUserDefaultUILanguage(), 0x0804);
  }
  {
    // An empty value counts as unset, so the search moves on to LANG and its Russian id.
    ScopedEnv messages2("LC_MESSAGES", "");
    EXPECT_EQ(sys::getUserDefaultUILanguage(), 0x0419);
  }
  // A language set through the control outranks the locale variables, which still ask for French
  // here.
  control::setUILanguage(0x0443);
  EXPECT_EQ(sys::getUserDefaultUILanguage(), 0x0443);
}

TEST_F(ProcessSim, HostNameFormats) {
  control::setHostName("workstation-with-a-long-name.corp.example.org");
  EXPECT_EQ(sys::getComputerNameEx().value_or(""), "workstation-with-a-long-name");
  EXPECT_EQ(sys::getComputerNameEx(sys::kComputerNameDnsFullyQualified).value_or(""),
            "workstation-with-a-long-name.corp.example.org");
  EXPECT_EQ(sys::getComputerNameEx(sys::kComputerNameDnsDomain).value_or(""), "corp.example.org");
  // A NetBIOS name is upper case and at most 15 characters, so the first label is cut after
  // "WORKSTATION-WIT".
  EXPECT_EQ(sys::getComputerNameEx(sys::kComputerNameNetBIOS).value_or(""), "WORKSTATION-WIT");
  EXPECT_EQ(sys::getComputerNameEx(99).error().systemCode(), ERROR_INVALID_PARAMETER);
  // Longer than the wrapper's first buffer.
  std::string longName(100, 'h');
  control::setHostName(longName);
  EXPECT_EQ(sys::getComputerNameEx().value_or(""), longName);
  // Drops the chosen name, after which the machine's own host name shows through.
  control::setHostName(std::nullopt);
  char buf[256] = {};
  // One byte less than the buffer: gethostname need not terminate a name it cuts, and the last
  // byte stays zero from the initializer.
  gethostname(buf, sizeof buf - 1);
  std::string real(buf);
  // Without a dot, find returns npos and substr takes the whole name.
  EXPECT_EQ(sys::getComputerNameEx().value_or(""), real.substr(0, real.find('.')));
}

TEST_F(ProcessSim, ElevationIsUidZeroOrTheTestsChoice) {
  // Relies on the fixture having reset the defaults, so that no earlier choice of elevation is in
  // force.
  EXPECT_EQ(sys::isProcessElevated(), geteuid() == 0);
  // The elevation query needs a token handle; the count compared at the end shows that none is
  // left open.
  size_t handles = control::openHandles();
  control::setElevated(true);
  EXPECT_TRUE(sys::isProcessElevated());
  control::setElevated(false);
  EXPECT_FALSE(sys::isProcessElevated());
  EXPECT_EQ(control::openHandles(), handles);
}

TEST_F(ProcessSim, ATokenWithoutQueryAccessIsRefused) {
  // Opening with no access rights succeeds; the refusal comes from the query made with that
  // handle.
  auto token = sys::openProcessToken(0);
  ASSERT_TRUE(token);
  EXPECT_EQ(sys::getTokenInformation(token->get(), sys::kTokenElevation).error().systemCode(),
            ERROR_ACCESS_DENIED);
}

// The user and group records point into their own buffer: the SIDs must be
// readable through them after the call returned and the result was moved.
TEST_F(ProcessSim, TokenRecordsPointIntoTheirOwnBuffer) {
  auto token = sys::openProcessToken(sys::kTokenQuery);
  ASSERT_TRUE(token) << token.error().text();
  // True if the SID starts inside the buffer, is well formed and also ends inside it. The order
  // matters: the size is taken only from a SID already found valid.
  auto within = [](const sys::TokenInformation& info, const void* sid) {
    auto b = info.bytes();
    auto* p = static_cast<const uint8_t*>(sid);
    return p >= b.data() && p < b.data() + b.size() && security::validSid(p) &&
           p + security::sidSize(p) <= b.data() + b.size();
  };

  auto user = sys::getTokenInformation(token->get(), sys::kTokenUser);
  ASSERT_TRUE(user) << user.error().text();
  // A move has to keep the bytes at their address, since the record holds pointers into them; if
  // it copied the bytes elsewhere, those pointers would still aim at the old buffer.
  sys::TokenInformation moved = std::move(*user);
  const auto* record = moved.as<sys::TokenUser>();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(within(moved, record->User.Sid));
  EXPECT_EQ(security::sidText(security::copySid(record->User.Sid)), security::sidText(security::userSid()));

  // Six sub-authorities make it 8 + 6 * 4 = 32 bytes long, so a reader that assumed one fixed SID
  // length would go wrong.
  security::addExtraGroup({*security::parseSid("S-1-5-80-1-2-3-4-5"), 0xF});  // a SID of another length
  // Taken while the extra group is still present, to match the query on the next line.
  auto want = security::tokenGroups();
  auto groups = sys::getTokenInformation(token->get(), sys::kTokenGroups);
  // Cleared before the first assertion, because a failed ASSERT leaves the test and the group
  // would stay for later ones.
  security::clearExtraGroups();
  ASSERT_TRUE(groups) << groups.error().text();
  sys::TokenInformation movedGroups = std::move(*groups);
  // Fatal on a mismatch, because the loop below indexes both lists by the same count.
  ASSERT_EQ(movedGroups.groups().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& g = movedGroups.groups()[i];
    ASSERT_TRUE(within(movedGroups, g.Sid)) << i;
    EXPECT_EQ(security::copySid(g.Sid), want[i].sid) << i;
    EXPECT_EQ(g.Attributes, want[i].attributes) << i;
  }
}

// CreateProcessW with an environment block and a current folder: the child
// gets exactly these (and the simulation's channel), a malformed block is
// refused with ERROR_INVALID_PARAMETER and a folder that is not one with
// ERROR_DIRECTORY, each before anything starts.
using CreateProcessFn = int32_t (*)(const char16_t*, char16_t*, const sys::SecurityAttributes*,
                                    const sys::SecurityAttributes*, int32_t, uint32_t, void*, const char16_t*,
                                    const sys::StartupInfoW*, sys::ProcessInformation*);
using WaitFn = uint32_t (*)(void*, uint32_t);
using CloseFn = int32_t (*)(void*);

TEST_F(ProcessSim, AChildGetsTheEnvironmentAndFolderItIsGiven) {
  auto create = reinterpret_cast<CreateProcessFn>(*sys::resolve("kernel32.dll", "CreateProcessW"));
  auto wait = reinterpret_cast<WaitFn>(*sys::resolve("kernel32.dll", "WaitForSingleObject"));
  auto close = reinterpret_cast<CloseFn>(*sys::resolve("kernel32.dll", "CloseHandle"));
  std::string program = root_ + "/probe", seen = root_ + "/seen", folder = root_ + "/folder";
  std::filesystem::create_directories(folder);
  // The script writes its folder on the first line and then its sorted environment. PWD is left
  // out because the shell sets it by itself. The temporary stream is closed at the end of the
  // statement, so the file is complete before it is launched.
  std::ofstream(program) << "#!/bin/sh\n{ pwd; env | grep -v '^PWD=' | sort; } >'" << seen << "'\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Stands only in the parent's environment. If it leaked into the child, the exact comparison at
  // the end would fail.
  ScopedEnv leak("TV_PARENT_ONLY", "ours");
  auto wide = utf8::toUtf16(program);
  auto dir = utf8::toUtf16(folder);
  auto missing = utf8::toUtf16(root_ + "/no-such-folder");
  static constexpr char16_t kGood[] = u"A=1\0Path=C:\\Windows\0";  // the literal's own zero ends the block
  static constexpr char kGoodBytes[] = "A=1\0";
  // Each row is one launch. In "UTF-16 read as bytes" the flag is missing, so the bytes 'A', 0,
  // '=', 0 read as a first string "A" without an equals sign, and the block is refused.
  struct Case {
    const char* name;
    const void* block;
    uint32_t flags;
    const char16_t* folder;
    // The 267 in the last row is ERROR_DIRECTORY.
    uint32_t error;  // 0: starts
    // Has to be listed in sorted order, since it is compared line by line with the script's sorted
    // output.
    std::vector<std::string> env;
  } cases[] = {
      {"UTF-16 block", kGood, sys::kCreateUnicodeEnvironment, dir.c_str(), 0,
       {"A=1", "Path=C:\\Windows", "TAVRIN_SIM_NETSTACK_FD=3"}},
      {"one-byte block", kGoodBytes, 0, dir.c_str(), 0, {"A=1", "TAVRIN_SIM_NETSTACK_FD=3"}},
      {"empty block", u"\0", sys::kCreateUnicodeEnvironment, dir.c_str(), 0, {"TAVRIN_SIM_NETSTACK_FD=3"}},
      {"a string without '='", u"A=1\0NAME\0\0", sys::kCreateUnicodeEnvironment, dir.c_str(), ERROR_INVALID_PARAMETER, {}},
      {"an empty name", u"=\0\0", sys::kCreateUnicodeEnvironment, dir.c_str(), ERROR_INVALID_PARAMETER, {}},
      {"UTF-16 read as bytes", kGood, 0, dir.c_str(), ERROR_INVALID_PARAMETER, {}},
      {"no such folder", kGood, sys::kCreateUnicodeEnvironment, missing.c_str(), 267, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's output, so that a file found after a refused launch can only
    // come from that launch.
    std::filesystem::remove(seen);
    control::clearProcessRecords();
    sys::StartupInfoW si{};
    si.cb = sizeof si;
    sys::ProcessInformation pi{};
    // CreateProcessW may write to its command line, so each launch gets a string of its own. The
    // quotes keep a path with spaces in one piece.
    std::u16string cmdline = u"\"" + wide + u"\"";
    int32_t ok = create(wide.c_str(), cmdline.data(), nullptr, nullptr, 0, c.flags, const_cast<void*>(c.block),
                        c.folder, &si, &pi);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(sys::lastError().get(), c.error);
      EXPECT_FALSE(std::filesystem::exists(seen));
      continue;
    }
    ASSERT_TRUE(ok);
    // The output file is complete only once the child has ended, so the wait comes before reading
    // it.
    EXPECT_EQ(wait(pi.hProcess, sys::kInfinite), sys::kWaitObject0);
    close(pi.hProcess);
    close(pi.hThread);
    auto launches = control::launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].currentDirectory, folder);
    std::vector<std::string> given(c.env.begin(), c.env.end());
    // The simulation adds this variable at the launch itself; the recorded block holds only what
    // the caller passed.
    std::erase(given, "TAVRIN_SIM_NETSTACK_FD=3");
    std::sort(given.begin(), given.end());
    auto recorded = launches[0].environment.value_or(std::vector<std::string>{});
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, given);
    std::ifstream in(seen);
    std::string cwd;
    // The first line is the folder from pwd; the lines after it are the environment.
    std::getline(in, cwd);
    EXPECT_EQ(cwd, folder);
    std::vector<std::string> env;
    for (std::string l; std::getline(in, l);) env.push_back(l);
    EXPECT_EQ(env, c.env);
  }
}

// A pipe's ends are inheritable only as its security attributes or
// SetHandleInformation say; a handle list naming one that is not fails the
// launch with ERROR_INVALID_PARAMETER, and without a list a standard handle
// that is not inheritable never reaches the child.
using CreatePipeFn = int32_t (*)(void**, void**, const sys::SecurityAttributes*, uint32_t);
using SetInformationFn = int32_t (*)(void*, uint32_t, uint32_t);
using ReadFn = int32_t (*)(void*, void*, uint32_t, uint32_t*, void*);
using InitListFn = int32_t (*)(void*, uint32_t, uint32_t, size_t*);
using UpdateListFn = int32_t (*)(void*, uint32_t, uintptr_t, void*, size_t, void*, size_t*);

TEST_F(ProcessSim, OnlyInheritableHandlesReachAChild) {
  auto create = reinterpret_cast<CreateProcessFn>(*sys::resolve("kernel32.dll", "CreateProcessW"));
  auto createPipe = reinterpret_cast<CreatePipeFn>(*sys::resolve("kernel32.dll", "CreatePipe"));
  auto setInformation = reinterpret_cast<SetInformationFn>(*sys::resolve("kernel32.dll", "SetHandleInformation"));
  auto read = reinterpret_cast<ReadFn>(*sys::resolve("kernel32.dll", "ReadFile"));
  auto initList = reinterpret_cast<InitListFn>(*sys::resolve("kernel32.dll", "InitializeProcThreadAttributeList"));
  auto updateList = reinterpret_cast<UpdateListFn>(*sys::resolve("kernel32.dll", "UpdateProcThreadAttribute"));
  auto wait = reinterpret_cast<WaitFn>(*sys::resolve("kernel32.dll", "WaitForSingleObject"));
  auto close = reinterpret_cast<CloseFn>(*sys::resolve("kernel32.dll", "CloseHandle"));
  std::string program = root_ + "/probe";
  std::ofstream(program) << "#!/bin/sh\nprintf seen\n";
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  auto wide = utf8::toUtf16(program);
  // The fields are the structure's size, no security descriptor, and whether the new handles are
  // inheritable.
  sys::SecurityAttributes inherit{sizeof inherit, nullptr, 1}, keep{sizeof keep, nullptr, 0};
  struct Case {
    const char* name;
    const sys::SecurityAttributes* sa;
    bool madeInheritable;  // SetHandleInformation afterwards
    bool list;
    uint32_t error;  // 0: starts
    // What the parent reads from the pipe. It is also empty where the child starts without the
    // handle: the script runs, but its output does not reach the pipe.
    std::string seen;
  } cases[] = {
      {"no attributes, listed", nullptr, false, true, ERROR_INVALID_PARAMETER, ""},
      {"not inheritable, listed", &keep, false, true, ERROR_INVALID_PARAMETER, ""},
      {"made inheritable, listed", &keep, true, true, 0, "seen"},
      {"inheritable, listed", &inherit, false, true, 0, "seen"},
      {"not inheritable, no list", nullptr, false, false, 0, ""},
      {"inheritable, no list", &inherit, false, false, 0, "seen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void *r = nullptr, *w = nullptr;
    ASSERT_TRUE(createPipe(&r, &w, c.sa, 0));
    if (c.madeInheritable) ASSERT_TRUE(setInformation(w, sys::kHandleFlagInherit, sys::kHandleFlagInherit));
    // Inheritable attributes apply to both ends, so the read end is taken out again; only the
    // write end is under test.
    ASSERT_TRUE(setInformation(r, sys::kHandleFlagInherit, 0));
    // Storage for the opaque attribute list: 16 * 8 = 128 bytes, aligned to 8. The call below
    // fails if that is too small for one attribute.
    std::vector<uint64_t> words(16);
    size_t size = words.size() * sizeof(uint64_t);
    ASSERT_TRUE(initList(words.data(), 1, 0, &size));
    // The list keeps a pointer to this array and not a copy, so the array has to live until the
    // launch is done.
    void* handles[] = {w};
    ASSERT_TRUE(updateList(words.data(), 0, sys::kProcThreadAttributeHandleList, handles, sizeof handles, nullptr,
                           nullptr));
    sys::StartupInfoExW si{};
    // The size of the extended structure, which goes with the kExtendedStartupInfoPresent flag
    // below; the plain size would not cover the attribute list.
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = sys::kStartfUseStdHandles;
    si.StartupInfo.hStdOutput = si.StartupInfo.hStdError = w;
    // The list is built in each case but handed over only where the case asks for it.
    si.lpAttributeList = c.list ? words.data() : nullptr;
    sys::ProcessInformation pi{};
    std::u16string cmdline = u"\"" + wide + u"\"";
    // Inheritance is switched on in each case, so what differs is only the handle's own flag and
    // the list.
    int32_t ok = create(wide.c_str(), cmdline.data(), nullptr, nullptr, 1, sys::kExtendedStartupInfoPresent,
                        nullptr, nullptr, &si.StartupInfo, &pi);
    // The parent's write end has to go before the read loop. While it is open the pipe still has a
    // writer, and the last read would wait forever.
    close(w);
    if (c.error) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(sys::lastError().get(), c.error);
    } else {
      ASSERT_TRUE(ok);
      // Waiting before reading works because the few bytes the script prints fit into the pipe's
      // buffer.
      EXPECT_EQ(wait(pi.hProcess, sys::kInfinite), sys::kWaitObject0);
      close(pi.hProcess);
      close(pi.hThread);
      std::string seen;
      char buf[64];
      // The loop below ends when a read fails or returns nothing, which happens once the last
      // write end is closed and the pipe is drained.
      uint32_t n = 0;
      while (read(r, buf, sizeof buf, &n, nullptr) && n > 0) seen.append(buf, n);
      EXPECT_EQ(seen, c.seen);
    }
    close(r);
  }
}

// CancelSynchronousIo ends the pipe call in progress on a thread made with
// CreateThread (the call fails with ERROR_OPERATION_ABORTED); with no call in
// progress it fails with ERROR_NOT_FOUND, and nothing waits for a later call.
using CreateThreadFn = void* (*)(const sys::SecurityAttributes*, size_t, uint32_t (*)(void*), void*, uint32_t,
                                 uint32_t*);
using CancelFn = int32_t (*)(void*);

// Carries the pipe to the thread and the error back. The test reads the error only after waiting
// for the thread, so no lock is needed.
struct BlockedRead {
  void* pipe;
  uint32_t error = 0;
};
uint32_t readOnce(void* p) {
  auto* b = static_cast<BlockedRead*>(p);
  auto read = reinterpret_cast<ReadFn>(*sys::resolve("kernel32.dll", "ReadFile"));
  char c;
  uint32_t n = 0;
  // The last error is kept per thread, so it has to be fetched here and not by the test that
  // started the thread.
  if (!read(b->pipe, &c, 1, &n, nullptr)) b->error = sys::lastError().get();
  return 0;
}

TEST_F(ProcessSim, CancelSynchronousIoEndsTheCallInProgress) {
  auto createPipe = reinterpret_cast<CreatePipeFn>(*sys::resolve("kernel32.dll", "CreatePipe"));
  auto createThread = reinterpret_cast<CreateThreadFn>(*sys::resolve("kernel32.dll", "CreateThread"));
  auto cancel = reinterpret_cast<CancelFn>(*sys::resolve("kernel32.dll", "CancelSynchronousIo"));
  auto wait = reinterpret_cast<WaitFn>(*sys::resolve("kernel32.dll", "WaitForSingleObject"));
  auto close = reinterpret_cast<CloseFn>(*sys::resolve("kernel32.dll", "CloseHandle"));
  void *r = nullptr, *w = nullptr;
  // Nothing is written and the write end stays open until the end of the test, so the read can
  // neither finish nor see the end of the pipe.
  ASSERT_TRUE(createPipe(&r, &w, nullptr, 0));
  // Lives on this stack frame while the thread uses it, so the frame has to outlast the thread.
  BlockedRead blocked{r};
  void* thread = createThread(nullptr, 0, &readOnce, &blocked, 0, nullptr);
  ASSERT_TRUE(thread);
  // Until the read is in progress, a cancel finds nothing; once it is, the
  // read fails and the thread ends.
  while (!cancel(thread)) ASSERT_EQ(sys::lastError().get(), ERROR_NOT_FOUND);
  EXPECT_EQ(wait(thread, sys::kInfinite), sys::kWaitObject0);
  EXPECT_EQ(blocked.error, 995u);  // ERROR_OPERATION_ABORTED
  // The thread has ended and has no call in progress, so a second cancel finds nothing.
  EXPECT_FALSE(cancel(thread));
  EXPECT_EQ(sys::lastError().get(), ERROR_NOT_FOUND);
  close(thread);
  close(r);
  close(w);
}

TEST_F(ProcessSim, TickAdvancesOnRequestAndNeverGoesBack) {
  uint64_t before = sys::getTickCount64();
  control::advanceTick(60000);
  uint64_t after = sys::getTickCount64();
  // At least, not exactly: real time passes between the two readings as well.
  EXPECT_GE(after - before, 60000u);
  // Asks for twice the earlier step backwards, from +60000 to -60000 overall; the reported count
  // still must not fall below the last reading.
  control::advanceTick(-120000);
  EXPECT_GE(sys::getTickCount64(), after);
}

}  // namespace
}  // namespace tv::sim
