#include "shell/open_url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sys/guid.h"
#include "sys/seam.h"
#include "sys/utf8.h"

namespace tv::shell {
namespace {

TEST(OpenURL, PrefixNeedsABoundary) {
  struct Case {
    const char* url;
    const char* prefix;
    bool under;
  } cases[] = {
      {"https://tavrin.example", "https://tavrin.example", true},
      {"https://tavrin.example/", "https://tavrin.example", true},
      {"https://tavrin.example/pricing", "https://tavrin.example", true},
      {"https://tavrin.example?ref=app", "https://tavrin.example", true},
      {"https://tavrin.example#faq", "https://tavrin.example", true},
      {"https://tavrin.example.evil.com", "https://tavrin.example", false},
      {"https://tavrin.example.evil.com/", "https://tavrin.example", false},
      {"https://tavrin.example@evil.com", "https://tavrin.example", false},
      {"https://tavrin.example:8443/", "https://tavrin.example", false},
      {"https://tavrin.examplex", "https://tavrin.example", false},
      {"https://tavrin.exampl", "https://tavrin.example", false},
      {"HTTPS://TAVRIN.EXAMPLE/", "https://tavrin.example", false},
      {"https://Tavrin.example/", "https://tavrin.example", false},
      {"https://evil.com/?https://tavrin.example", "https://tavrin.example", false},
      {"", "https://tavrin.example", false},
      {"https://t.me/tavrin_support", "https://t.me/", true},
      {"https://t.me/", "https://t.me/", true},
      {"https://t.me", "https://t.me/", false},
      {"https://t.me.evil.com/x", "https://t.me/", false},
      {"https://T.me/tavrin", "https://t.me/", false},
      {"https://tavrin.example/", "", false},
      {"", "", false},
  };
  for (auto& c : cases) EXPECT_EQ(urlUnder(c.url, c.prefix), c.under) << c.url << " under " << c.prefix;
}

// The shell as the tests see it: every ShellExecuteW call, recorded. The
// program must never make one: what it started would run elevated.
struct ShellCall {
  void* owner;
  std::string verb, file;
  bool params, dir;
  int32_t show;
};
std::vector<ShellCall> shellCalls;

void* shellExecuteW(void* owner, const char16_t* verb, const char16_t* file, const char16_t* params,
                    const char16_t* dir, int32_t show) {
  shellCalls.push_back({owner, verb ? utf8::fromUtf16(verb) : "(null)", file ? utf8::fromUtf16(file) : "(null)",
                        params != nullptr, dir != nullptr, show});
  return reinterpret_cast<void*>(42);
}

// The boxes shown: the texts.
std::vector<std::string> boxes;
int32_t messageBoxW(void*, const char16_t* text, const char16_t*, uint32_t) {
  boxes.push_back(text ? utf8::fromUtf16(text) : "(null)");
  return 1;  // IDOK
}

// No desktop shell to hand links to (Explorer is not the shell), so every
// allowed link is shown in a box; the way through the desktop shell is
// tested against the simulated Windows.
int32_t noShellWindowsClass(const Guid*, void*, uint32_t, const Guid*, void** out) {
  if (out) *out = nullptr;
  return static_cast<int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
}

// Puts test procedures into a library of the seam for the life of the
// object, then restores what was there: the simulated Windows' own on Linux,
// the system's on Windows.
class ProcSwap {
 public:
  ProcSwap(std::string library, const sys::ProcMap& procs)
      : library_(std::move(library)), hadLibrary_(sys::isInstalled(library_)) {
    for (const auto& [name, addr] : procs)
      if (auto r = sys::resolve(library_, name)) before_[name] = *r;
    sys::addProcs(library_, procs);
  }
  ProcSwap(const ProcSwap&) = delete;
  ProcSwap& operator=(const ProcSwap&) = delete;
  ~ProcSwap() {
    if (hadLibrary_)
      sys::addProcs(library_, before_);
    else
      sys::uninstallLibrary(library_);
  }

 private:
  std::string library_;
  bool hadLibrary_;
  sys::ProcMap before_;
};

// COM as the system has it, but with no class for the shell's windows.
sys::ProcMap comWithoutShellWindows() {
  return {{"CoInitializeEx", *sys::resolve("ole32.dll", "CoInitializeEx")},
          {"CoUninitialize", *sys::resolve("ole32.dll", "CoUninitialize")},
          {"CoCreateInstance", reinterpret_cast<void*>(&noShellWindowsClass)}};
}

// The boxes recorded, the clipboard as the system has it.
sys::ProcMap user32RecordingBoxes() {
  sys::ProcMap procs{{"MessageBoxW", reinterpret_cast<void*>(&messageBoxW)}};
  for (const char* name : {"OpenClipboard", "EmptyClipboard", "SetClipboardData", "CloseClipboard"})
    procs[name] = *sys::resolve("user32.dll", name);
  return procs;
}

class OpenURLShell : public ::testing::Test {
 protected:
  void SetUp() override {
    shellCalls.clear();
    boxes.clear();
  }
  ProcSwap com_{"ole32.dll", comWithoutShellWindows()};
  ProcSwap shell_{"shell32.dll", {{"ShellExecuteW", reinterpret_cast<void*>(&shellExecuteW)}}};
  ProcSwap user32_{"user32.dll", user32RecordingBoxes()};
};

TEST_F(OpenURLShell, OpensOnlyTheServicesLinks) {
  const std::string base = TAVRIN_API_URL, messenger = TAVRIN_MESSENGER_PREFIX;
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {base, true},
      {base + "/account?lang=uz", true},
      {base + "#help", true},
      {messenger + "tavrin", true},
      {base + ".evil.com", false},
      {base + "evil.com", false},
      {"https://example.org/", false},
      {"javascript:alert(1)", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"", false},
  };
  std::string upper = base;
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
  for (auto& c : cases) {
    boxes.clear();
    openURL(c.url);
    EXPECT_TRUE(shellCalls.empty()) << c.url << " started by the process";
    ASSERT_EQ(boxes.size(), c.opened ? 1u : 0u) << c.url;
    if (!c.opened) continue;
    EXPECT_TRUE(boxes[0].ends_with("\n\n" + c.url)) << boxes[0];
  }
  boxes.clear();
  openURL(upper + "/");
  EXPECT_TRUE(boxes.empty()) << "other letter case";
}

TEST_F(OpenURLShell, KeepsNonAsciiLinksWhole) {
  std::string url = std::string(TAVRIN_API_URL) + "/yordam?q=\xd0\xbf\xd0\xbe\xd0\xbc\xd0\xbe\xd1\x89\xd1\x8c";
  openURL(url);
  EXPECT_TRUE(shellCalls.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].ends_with(url)) << boxes[0];
}

}  // namespace
}  // namespace tv::shell
