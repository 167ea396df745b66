#include "shell/open_url.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/link_url.h"
#include "sys/guid.h"
#include "sys/seam.h"
#include "sys/utf8.h"
#include "ui/page.h"

namespace tv::shell {
namespace {

// Whether `url` lies under `base`, both taken apart first.
bool under(std::string_view url, std::string_view base) {
  auto link = parseLink(url), b = parseLink(base);
  return link && b && linkWithin(*link, *b);
}

TEST(OpenURL, ABaseIsAHostAndAPathPrefixThatEndsAtABoundary) {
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
      // A base with a path keeps it as a prefix that ends at a boundary.
      {"https://help.example/vpn", "https://help.example/vpn", true},
      {"https://help.example/vpn/faq", "https://help.example/vpn", true},
      {"https://help.example/vpn?x=1#y", "https://help.example/vpn", true},
      {"https://help.example/vpnx", "https://help.example/vpn", false},
      {"https://help.example/", "https://help.example/vpn", false},
      {"https://help.example/VPN", "https://help.example/vpn", false},
      // A port only where the base has it, and then the same one.
      {"https://dev.example:8443/x", "https://dev.example:8443", true},
      {"https://dev.example/x", "https://dev.example:8443", false},
      {"https://dev.example:8444/x", "https://dev.example:8443", false},
  };
  for (auto& c : cases) EXPECT_EQ(under(c.url, c.prefix), c.under) << c.url << " under " << c.prefix;
}

TEST(OpenURL, LinksAreTakenApartAndRebuiltFromTheirParts) {
  struct Case {
    const char* url;
    const char* text;  // nullptr: refused
  } cases[] = {
      {"https://tavrin.example", "https://tavrin.example"},
      {"https://tavrin.example/a/b;c=d?q=1&r=a:b@c/d?e#f/g?h", "https://tavrin.example/a/b;c=d?q=1&r=a:b@c/d?e#f/g?h"},
      {"https://tavrin.example/-._~!$&'()*+,;=:@%41%7e", "https://tavrin.example/-._~!$&'()*+,;=:@%41%7e"},
      {"https://tavrin.example/?#", "https://tavrin.example/?#"},
      {"https://a-b.c1.example:65535/", "https://a-b.c1.example:65535/"},
      // Letters beyond ASCII travel as their UTF-8 bytes.
      {"https://tavrin.example/\xc3\xa9?\xe2\x98\x83#\xf0\x9f\x94\x92",
       "https://tavrin.example/%C3%A9?%E2%98%83#%F0%9F%94%92"},
      {"https://tavrin.example/\xff", nullptr},          // not UTF-8
      {"https://tavrin.example/\xc3", nullptr},          // a character cut short
      {"https://tavrin.example/\xed\xa0\x80", nullptr},  // a surrogate
      {"https://tavrin.example/\xc0\xaf", nullptr},      // an overlong '/'
      {"http://tavrin.example/", nullptr},
      {"https:tavrin.example/", nullptr},
      {"https:/tavrin.example/", nullptr},
      {"https:///tavrin.example/", nullptr},
      {"//tavrin.example/", nullptr},
      {" https://tavrin.example/", nullptr},
      {"https://user@tavrin.example/", nullptr},
      {"https://:@tavrin.example/", nullptr},
      {"https://tavrin.example:/", nullptr},
      {"https://tavrin.example:0/", nullptr},
      {"https://tavrin.example:65536/", nullptr},
      {"https://tavrin.example:+443/", nullptr},
      {"https://tavrin.example:443:443/", nullptr},
      {"https://[::1]/", nullptr},
      {"https://127.0.0.1./", nullptr},
      {"https://tavrin..example/", nullptr},
      {"https://.tavrin.example/", nullptr},
      {"https://tavrin.example%2eevil/", nullptr},
      {"https://tavrin_example/", nullptr},
      {"https://tavrin.example/%", nullptr},
      {"https://tavrin.example/%4", nullptr},
      {"https://tavrin.example/%4g", nullptr},
      {"https://tavrin.example/%1f", nullptr},
      {"https://tavrin.example/%7F", nullptr},
      {"https://tavrin.example/?a#b#c", nullptr},
      {"https://tavrin.example/a?b[0]=1", nullptr},
  };
  for (auto& c : cases) {
    auto link = parseLink(c.url);
    if (!c.text) {
      EXPECT_FALSE(link) << c.url << " taken as " << link->text();
      continue;
    }
    ASSERT_TRUE(link) << c.url << ": " << link.error().text();
    EXPECT_EQ(link->text(), c.text);
  }
  std::string longest = "https://tavrin.example/";
  longest.resize(kMaxLinkBytes, 'a');
  EXPECT_TRUE(parseLink(longest));
  EXPECT_FALSE(parseLink(longest + "a"));
  // Short enough as written, too long once its letters are encoded.
  std::string grown = "https://tavrin.example/";
  while (grown.size() < kMaxLinkBytes - 1) grown += "\xc3\xa9";
  EXPECT_FALSE(parseLink(grown));
}

TEST(OpenURL, ThePagesOwnLinksPass) {
  std::string page = ui::page();
  size_t links = 0;
  for (size_t at = page.find("data-open=\""); at != std::string::npos; at = page.find("data-open=\"", at + 1)) {
    size_t begin = at + 11, end = page.find('"', begin);
    ASSERT_NE(end, std::string::npos);
    std::string url = page.substr(begin, end - begin);
    EXPECT_EQ(allowedLink(url), url);
    ++links;
  }
  EXPECT_GT(links, 0u);
  EXPECT_EQ(allowedLink(TAVRIN_API_URL), TAVRIN_API_URL);
  EXPECT_EQ(allowedLink(TAVRIN_MESSENGER_PREFIX), TAVRIN_MESSENGER_PREFIX);
  EXPECT_EQ(allowedLink(std::string(TAVRIN_MESSENGER_PREFIX) + "tavrin_support"),
            std::string(TAVRIN_MESSENGER_PREFIX) + "tavrin_support");
}

// The shell as the tests see it: every ShellExecuteW call, recorded. The
// program must never make one: what it started would run elevated.
struct ShellCall {
  void* owner;
  std::string verb, file;
  // Records only whether a pointer was passed, so a null can be told from an empty string.
  bool params, dir;
  int32_t show;
};
// Global because ShellExecuteW has no parameter that could carry a test's own object.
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
  // COM's rule for a failed creation: the out pointer is null, so the caller has nothing to
  // release.
  if (out) *out = nullptr;
  return static_cast<int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
}

// Puts test procedures into a library of the seam for the life of the
// object, then restores what was there: the simulated Windows' own on Linux,
// the system's on Windows.
class ProcSwap {
 public:
  // hadLibrary_ is computed from library_, which is declared first and so already set; the
  // parameter has been moved from by then. The old addresses must be read before addProcs, or the
  // test's own procedures would be saved as the originals.
  ProcSwap(std::string library, const sys::ProcMap& procs)
      : library_(std::move(library)), hadLibrary_(sys::isInstalled(library_)) {
    for (const auto& [name, addr] : procs)
      if (auto r = sys::resolve(library_, name)) before_[name] = *r;
    sys::addProcs(library_, procs);
  }
  // A copy would restore the same library a second time, perhaps over a later swap.
  ProcSwap(const ProcSwap&) = delete;
  ProcSwap& operator=(const ProcSwap&) = delete;
  ~ProcSwap() {
    // A library that was there before gets its saved procedures back; one that exists only through
    // the swap is removed whole.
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
  // Runs before the ProcSwap that takes the map is built, so these two are still the system's own.
  // COM can thus be entered and left as usual, and only creating an object fails.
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

TEST_F(OpenURLShell, TakesLettersBeyondAsciiInTheirEncodedForm) {
  std::string base = TAVRIN_API_URL;
  openURL(base + "/yordam?q=\xd0\xbf\xd0\xbe\xd0\xbc\xd0\xbe\xd1\x89\xd1\x8c");
  EXPECT_TRUE(shellCalls.empty());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_TRUE(boxes[0].ends_with("\n\n" + base + "/yordam?q=%D0%BF%D0%BE%D0%BC%D0%BE%D1%89%D1%8C")) << boxes[0];
}

TEST_F(OpenURLShell, HostileFormsOfAllowedLinksOpenNothing) {
  const std::string base = TAVRIN_API_URL, messenger = TAVRIN_MESSENGER_PREFIX;
  const std::string hostile[] = {
      // What would follow the allowed prefix onto a handler's command line.
      base + "/\"--single-argument evil",
      base + "/\" \"evil",
      base + "/a b",
      base + "/a\tb",
      base + "/a\r\nb",
      base + "/a\nb",
      base + std::string("/a\0b", 4),
      base + "/\x01",
      base + "/\x7f",
      base + "/\\evil.example\\share",
      base + "\\@evil.example",
      base + "/<script>",
      base + "/a|b",
      base + "/a^b",
      base + "/a`b",
      base + "/{a}",
      base + "?q=\"x\"",
      base + "#a b",
      base + "/%00",
      base + "/%0d%0a",
      base + "/%0A",
      base + "/%zz",
      base + "/%",
      base + "/\xff\xfe",
      // Other hosts made to look like ours.
      "https://tavrin.example@evil.example/",
      "https://tavrin.example:x@evil.example/",
      "https://tavrin.example:443/",
      "https://tavrin.example./",
      "https://xn--tavrn-8ya.example/",
      "https://t\xd0\xb0vrin.example/",  // a Cyrillic a
      "HTTPS://tavrin.example/",
      "Https://tavrin.example/",
      "https://TAVRIN.EXAMPLE/",
      "https://t.me:443/x",
      "https://t.me./x",
      "https://T.ME/x",
      messenger + "a b",
      messenger + "a\"b",
      std::string(kMaxLinkBytes, 'a').insert(0, base + "/"),
  };
  for (const auto& url : hostile) {
    boxes.clear();
    openURL(url);
    EXPECT_TRUE(shellCalls.empty()) << "started " << url;
    EXPECT_TRUE(boxes.empty()) << "offered " << url;
  }
}

}  // namespace
}  // namespace tv::shell
