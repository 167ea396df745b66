// The program's resources as Windows reads them from tavrin.exe.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// Maps the program as data for one test: none of its code runs, and it need not be started with
// the rights its manifest asks for. h is null when loading fails, so tests check it first.
struct Module {
  HMODULE h;
  Module() {
    h = LoadLibraryExW(TV_PROGRAM_EXE, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~Module() {
    if (h) FreeLibrary(h);
  }
};

// Copies the bytes, so the result outlives the module; a missing resource gives an empty string.
// Note that FindResourceW takes the name before the type.
std::string resource(HMODULE h, LPCWSTR type, LPCWSTR name) {
  HRSRC r = FindResourceW(h, name, type);
  if (!r) return {};
  HGLOBAL g = LoadResource(h, r);
  return {static_cast<const char*>(LockResource(g)), SizeofResource(h, r)};
}

TEST(Resources, ManifestAsksForAdministratorAndPerMonitorDpi) {
  Module m;
  ASSERT_NE(m.h, nullptr);
  std::string manifest = resource(m.h, MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  EXPECT_NE(manifest.find("requireAdministrator"), std::string::npos);
  EXPECT_NE(manifest.find("PerMonitorV2, PerMonitor"), std::string::npos);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
  EXPECT_NE(manifest.find("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"), std::string::npos);
  EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);
}

TEST(Resources, IconGroupOneHasNineImages) {
  Module m;
  ASSERT_NE(m.h, nullptr);
  std::string group = resource(m.h, MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u);
  // The group starts with three 16-bit little-endian words, and the third is the image count:
  // bytes 09 00 at offsets 4 and 5 give 9.
  EXPECT_EQ(static_cast<unsigned char>(group[4]) | (static_cast<unsigned char>(group[5]) << 8), 9);
}

TEST(Resources, VersionRecord) {
  Module m;
  ASSERT_NE(m.h, nullptr);
  std::string v = resource(m.h, MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));  // RT_VERSION
  ASSERT_GT(v.size(), 52u);
  // Three 16-bit words (6 bytes) and the key VS_VERSION_INFO with its terminator (32 bytes) make
  // 38, padded to 40 for 4-byte alignment.
  auto* fixed = reinterpret_cast<const VS_FIXEDFILEINFO*>(v.data() + 40);
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // Each half holds two 16-bit numbers, so the two together read 1.0.1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);
  std::u16string text(reinterpret_cast<const char16_t*>(v.data()), v.size() / 2);
  EXPECT_NE(text.find(u"Tavrin VPN"), std::u16string::npos);
  EXPECT_NE(text.find(u"ProductName"), std::u16string::npos);
}

}  // namespace
