/*
 * Checks the state store from both ends: what Save puts on disk, and what Open makes of a file
 * that is good, damaged, foreign or out of reach. A typical test opens a Store on a folder under
 * the fixture's root, changes S under the store's lock, saves, then compares the file's text or
 * opens a second Store on the same folder. Token and private key reach the file only inside one
 * protected blob, so text comparisons mask it and the values are checked through a second Open.
 * The failure tests take the file's content first, make one system call or path fail, and require
 * the same content afterwards. Cases that need a simulated fault or another user are built for the
 * simulated Windows only.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "sim/fixture.h"
#include "store/statefile.h"
#include "store/store.h"
#include "sys/base64.h"
#include "sys/dpapi.h"
#include "sys/lasterror.h"
#include "sys/log.h"
#include "sys/seam.h"
#include "sys/winapi_types.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "sim/base/control.h"
#include "sim/faults.h"
#endif

namespace tv::store {
namespace {

namespace fs = std::filesystem;

// Gives each test the path of a state folder without creating it, so a test starts as a first run
// unless it calls write() or Save.
class StoreTest : public test::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    base_ = root_;
    dir_ = (base_ / "Tavrin").string();
  }

  std::string file() const { return (fs::path(dir_) / "state.json").string(); }
  // A file that cannot be opened reads as an empty string, so a before-and-after comparison means
  // something only once a Save has been seen to succeed.
  std::string read() const {
    std::ifstream f(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // Makes the folder itself because Store::Open creates none. The stream is a temporary, closed at
  // the end of its statement, so the text is complete before the test opens the store.
  void write(const std::string& text) const {
    fs::create_directories(dir_);
    std::ofstream(file(), std::ios::binary) << text;
  }
  // The file with the secret's value replaced by "…".
  std::string readMasked() const { return std::regex_replace(read(), std::regex(R"("secret": "[^"]*")"), R"("secret": "…")"); }
  // A secret blob made the way Save makes it.
  static std::string blob(const std::string& token, const std::string& key, std::string_view entropy) {
    return base64::encode(sys::protectData(encodeSecrets(token, key), entropy).value());
  }
  // Uses the store's own protect(), so the blob opens like a saved one; blob() above takes the
  // entropy from its caller and can therefore make one that must not open.
  static std::string goodBlob(const std::string& token, const std::string& key) {
    return base64::encode(protect(encodeSecrets(token, key)).value());
  }

  fs::path base_;
  std::string dir_;
};

TEST_F(StoreTest, NoFileGivesEmptyState) {
  auto st = Store::Open(dir_);
  // The guard locks the Store object itself. It is declared after st, so it unlocks before st is
  // destroyed; keep that order.
  std::lock_guard lock(*st);
  EXPECT_EQ(encodeState(st->S), "{}");
  // Tests that no value is set, which differs from a set false: FileFormatByteForByte shows that
  // false is written to the file, while an absent value is left out.
  EXPECT_FALSE(st->S.KillSwitch);
  EXPECT_FALSE(fs::exists(dir_));  // opening writes nothing
}

TEST_F(StoreTest, UnreadableFilesGiveEmptyState) {
  // Most of these texts hold a valid "lang" beside the mistake, so "{}" proves that a file is
  // taken whole or not at all: a device_id of "7" instead of 7 costs the language too. The last
  // text is an empty file.
  for (const char* text : {"not json", "[1,2]", R"({"lang":"uz","device_id":"7"})", R"({"lang":"uz","kill_switch":1})",
                           R"({"lang":"uz"} trailing)", ""}) {
    write(text);
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    EXPECT_EQ(encodeState(st->S), "{}") << text;
  }
}

TEST_F(StoreTest, FileFormatByteForByte) {
  auto st = Store::Open(dir_);
  std::lock_guard lock(*st);
  st->S.Token = "tok";
  st->S.PrivateKey = "priv";
  st->S.PublicKey = "pub";
  st->S.UserName = "Ali <&> \"Q\"";
  st->S.DeviceID = 42;
  st->S.Country = "de";
  st->S.Lang = "ru";
  st->S.KillSwitch = false;
  ASSERT_TRUE(st->Save());
  EXPECT_EQ(readMasked(),
            "{\n  \"public_key\": \"pub\",\n  \"user_name\": \"Ali \\u003c\\u0026\\u003e \\\"Q\\\"\",\n"
            "  \"device_id\": 42,\n  \"country\": \"de\",\n  \"lang\": \"ru\",\n  \"kill_switch\": false,\n"
            "  \"secret\": \"…\"\n}");
  EXPECT_TRUE(st->S.SecretBlob.empty());  // only the file gets the new blob
  EXPECT_FALSE(fs::exists(file() + ".tmp"));
  // Neither secret may show anywhere in the plain text, whichever key it might stand under.
  EXPECT_EQ(read().find("tok"), std::string::npos);
  EXPECT_EQ(read().find("priv"), std::string::npos);

  auto again = Store::Open(dir_);
  std::lock_guard lock2(*again);
  EXPECT_EQ(again->S.Token, "tok");
  EXPECT_EQ(again->S.PrivateKey, "priv");
  EXPECT_EQ(again->S.PublicKey, "pub");
  EXPECT_EQ(again->S.UserName, "Ali <&> \"Q\"");
  EXPECT_EQ(again->S.DeviceID, 42);
  EXPECT_EQ(again->S.Country, "de");
  EXPECT_EQ(again->S.Lang, "ru");
  EXPECT_EQ(again->S.KillSwitch, false);
}

TEST_F(StoreTest, OmittedFields) {
  auto st = Store::Open(dir_);
  std::lock_guard lock(*st);
  // Zero counts as absent and is left out, while the -3 further down is written: only zero is
  // special, not every number below one.
  st->S.DeviceID = 0;
  ASSERT_TRUE(st->Save());
  // The secret is written even with no token and no key, so an otherwise empty state still saves
  // as a file with one entry.
  EXPECT_EQ(readMasked(), "{\n  \"secret\": \"…\"\n}");
  auto again = Store::Open(dir_);
  EXPECT_FALSE(again->S.KillSwitch);  // absent stays absent
  again->S.KillSwitch = true;
  again->S.DeviceID = -3;
  ASSERT_TRUE(again->Save());
  EXPECT_EQ(readMasked(), "{\n  \"device_id\": -3,\n  \"kill_switch\": true,\n  \"secret\": \"…\"\n}");
}

TEST_F(StoreTest, SecretsAreBoundToTheProtection) {
  // Each secret breaks at a different depth: a sound blob under foreign entropy, text that is not
  // base64, base64 that decodes to a stump (8 characters kept plus "AAAA" give 6 + 3 = 9 bytes),
  // and a blob that opens properly but holds no JSON. All must end alike: secrets gone, the plain
  // fields kept.
  struct Case {
    const char* name;
    std::string secret;
  } cases[] = {
      {"other entropy", blob("tok", "priv", "another application's entropy")},
      {"not base64", "%%%"},
      {"not the secrets record", goodBlob("", "").substr(0, 8) + "AAAA"},
      {"protected garbage", base64::encode(protect("not json").value())},
  };
  for (const auto& c : cases) {
    write(R"({"public_key":"pub","user_name":"u","device_id":5,"country":"de","lang":"fr","kill_switch":false,"secret":")" +
          c.secret + "\"}");
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    EXPECT_EQ(st->S.Token, "") << c.name;
    EXPECT_EQ(st->S.PrivateKey, "") << c.name;
    // The file does hold "pub", but a public key is dropped when its private half cannot be
    // recovered.
    EXPECT_EQ(st->S.PublicKey, "") << c.name;
    EXPECT_EQ(st->S.UserName, "u") << c.name;
    EXPECT_EQ(st->S.DeviceID, 5) << c.name;
    EXPECT_EQ(st->S.Country, "de") << c.name;
    EXPECT_EQ(st->S.Lang, "fr") << c.name;
    EXPECT_EQ(st->S.KillSwitch, false) << c.name;
  }
}

#ifndef _WIN32
// Protection is tied to the user who saved. Opened by another user, the state loses the token and
// both keys, while a plain field such as the language still loads.
TEST_F(StoreTest, BlobOfAnotherUserIsNotRead) {
  sim::control::setCurrentUser("someone-else");
  {
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    st->S.Token = "theirs";
    st->S.PrivateKey = "k";
    st->S.PublicKey = "p";
    st->S.Lang = "zh";
    ASSERT_TRUE(st->Save());
  }
  sim::control::setCurrentUser(std::nullopt);
  auto st = Store::Open(dir_);
  EXPECT_EQ(st->S.Token, "");
  EXPECT_EQ(st->S.PublicKey, "");
  EXPECT_EQ(st->S.Lang, "zh");
}
// DPAPI refuses to protect when the user's master key cannot be had (a
// profile not loaded, a key store out of reach): every save then fails with
// that error and writes nothing, and the previous file stays in force.
constexpr uint32_t kBadKeyState = 0x8009000B;  // NTE_BAD_KEY_STATE

// Fails the Win32 way: the error is set first, then 0 is returned. The parameters must stay those
// of CryptProtectData, because the function is installed through a reinterpret_cast and the
// compiler cannot check them.
int32_t refusingProtect(sys::DataBlob*, const char16_t*, sys::DataBlob*, void*, void*, uint32_t, sys::DataBlob*) {
  sys::lastError().set(kBadKeyState);
  return 0;
}

TEST_F(StoreTest, ARefusedProtectionWritesNothing) {
  {
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    // The fields are filled by position, so this depends on the order in which State declares
    // them.
    st->S = State{"tok", "priv", "pub", "user", 9, "de", "ar", true, ""};
    ASSERT_TRUE(st->Save());
  }
  const std::string before = read();
  // Three ways into a save. Clearing the public key matters in the second: with a whole pair in
  // place EnsureKeys would keep it and have no new keys to protect.
  struct Case {
    const char* name;
    Status (*run)(Store&);
  } cases[] = {
      {"save", [](Store& st) { st.S.Lang = "ru"; return st.Save(); }},
      {"new keys", [](Store& st) { st.S.PublicKey.clear(); return st.EnsureKeys(); }},
      {"sign-out", [](Store& st) { return st.ClearSession(); }},
  };
  void* original = *sys::resolve("crypt32.dll", "CryptProtectData");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store for each case, since a failed run may leave its change in memory, such as the
    // language "ru".
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    sys::replaceProc("crypt32.dll", "CryptProtectData", reinterpret_cast<void*>(&refusingProtect));
    Status s = c.run(*st);
    // Restored before the assertions: ASSERT_FALSE returns from the test when it fails, which
    // would leave the refusing function installed for later tests.
    sys::replaceProc("crypt32.dll", "CryptProtectData", original);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().is(kBadKeyState)) << s.error().text();
    EXPECT_EQ(read(), before);
    EXPECT_FALSE(fs::exists(file() + ".tmp"));
    EXPECT_EQ(sim::control::liveAllocations(), 0u);
  }
  // All three attempts failed, the sign-out among them, so the first state must still load with
  // its token.
  auto st = Store::Open(dir_);
  EXPECT_EQ(st->S.Token, "tok");
  EXPECT_EQ(st->S.PrivateKey, "priv");
  EXPECT_EQ(st->S.Lang, "ar");
}
#endif

#ifndef _WIN32
// A full disk or a refused rename while saving: the old file stays whole
// and no half-written temporary file is left beside it.
TEST_F(StoreTest, AFailedWriteLeavesTheOldFileAndNoPart) {
  {
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    st->S = State{"tok", "priv", "pub", "user", 9, "de", "ar", true, ""};
    ASSERT_TRUE(st->Save());
  }
  const std::string before = read();
  // One failure for each stage of a save: writing the temporary file, flushing it, and moving it
  // over the old one.
  const struct {
    const char* proc;
    uint32_t code;
  } cases[] = {
      {"WriteFile", 112},         // ERROR_DISK_FULL
      {"FlushFileBuffers", 112},  // ERROR_DISK_FULL
      {"MoveFileExW", 32},        // ERROR_SHARING_VIOLATION
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    st->S.Lang = "ru";
    // Armed after Open, so that the fault falls on a call made by Save.
    sim::faults::failCall(c.proc, 1, sim::faults::failureOf(c.proc, c.code));
    Status s = st->Save();
    ASSERT_FALSE(s);
    // The reported code must be that of the step that failed, even though the temporary file has
    // been cleared away since.
    EXPECT_EQ(s.error().systemCode(), c.code) << s.error().text();
    EXPECT_EQ(read(), before);
    EXPECT_FALSE(fs::exists(file() + ".tmp"));
  }
}
#endif

#ifndef _WIN32
// A state file that is there but cannot be read, or whose secrets cannot be
// unprotected, signs the user out: the log says why.
TEST_F(StoreTest, AStateThatCannotBeReadIsLogged) {
  {
    auto st = Store::Open(dir_);
    std::lock_guard lock(*st);
    st->S = State{"tok", "priv", "pub", "user", 9, "de", "ar", true, ""};
    ASSERT_TRUE(st->Save());
  }
  const struct {
    const char* proc;
    uint32_t code;
    const char* logged;
  } cases[] = {
      {"ReadFile", 1117, "state file: "},              // ERROR_IO_DEVICE
      {"GetFileSizeEx", 5, "state file: "},            // ERROR_ACCESS_DENIED
      {"CryptUnprotectData", 13, "cannot be unprotected"},  // ERROR_INVALID_DATA
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc);
    std::string logPath = (base_ / "open.log").string();
    // Removed for each case, so that a message from the case before cannot satisfy this one.
    std::filesystem::remove(logPath);
    log::setOutput(std::fopen(logPath.c_str(), "a"));
    // Armed before Open here, because opening is what reads the file and unprotects the secret.
    sim::faults::failCall(c.proc, 1, sim::faults::failureOf(c.proc, c.code));
    auto st = Store::Open(dir_);
    log::setOutput(nullptr);
    EXPECT_TRUE(st->S.Token.empty());
    std::ifstream in(logPath);
    std::string logged((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // The token's value must stay out of the log. As "tok" is searched for as plain text, a
    // message containing the word "token" would fail here too.
    EXPECT_EQ(logged.find("tok"), std::string::npos) << logged;
  }
  // A missing file is the first start, and says nothing.
  std::filesystem::remove(file());
  std::string logPath = (base_ / "open.log").string();
  std::filesystem::remove(logPath);
  log::setOutput(std::fopen(logPath.c_str(), "a"));
  (void)Store::Open(dir_);
  log::setOutput(nullptr);
  // The file exists even when nothing is logged, since fopen with "a" creates it; file_size would
  // throw otherwise.
  EXPECT_EQ(std::filesystem::file_size(logPath), 0u);
}
#endif

TEST_F(StoreTest, PublicKeyWithoutSecretIsDropped) {
  write(R"({"public_key":"pub","lang":"en"})");
  auto st = Store::Open(dir_);
  EXPECT_EQ(st->S.PublicKey, "");
  EXPECT_EQ(st->S.Lang, "en");
}

TEST_F(StoreTest, KeysMatchWithoutCaseAndUnknownKeysAreIgnored) {
  // A null user_name reads as absent and does not spoil the file, unlike a value of the wrong
  // type, which makes the whole state empty.
  write(R"({"LANG":"uz","Kill_Switch":true,"extra":{"a":[1]},"user_name":null,"secret":")" + goodBlob("t", "k") +
        "\"}");
  auto st = Store::Open(dir_);
  EXPECT_EQ(st->S.Lang, "uz");
  EXPECT_EQ(st->S.KillSwitch, true);
  EXPECT_EQ(st->S.Token, "t");
  EXPECT_EQ(st->S.PrivateKey, "k");
}

TEST_F(StoreTest, EnsureKeys) {
  auto st = Store::Open(dir_);
  std::lock_guard lock(*st);
  ASSERT_TRUE(st->EnsureKeys());
  std::string priv = st->S.PrivateKey, pub = st->S.PublicKey;
  EXPECT_EQ(priv.size(), 44u);
  EXPECT_EQ(pub.size(), 44u);
  ASSERT_TRUE(st->EnsureKeys());
  EXPECT_EQ(st->S.PrivateKey, priv);  // a whole pair is kept
  // The test never calls Save, so finding the pair here proves that EnsureKeys stores what it
  // makes.
  auto again = Store::Open(dir_);
  EXPECT_EQ(again->S.PrivateKey, priv);
  EXPECT_EQ(again->S.PublicKey, pub);

  // Half a pair is replaced whole.
  st->S.PublicKey.clear();
  ASSERT_TRUE(st->EnsureKeys());
  EXPECT_NE(st->S.PrivateKey, priv);
  EXPECT_NE(st->S.PublicKey, pub);
  std::string priv2 = st->S.PrivateKey;
  st->S.PrivateKey.clear();
  ASSERT_TRUE(st->EnsureKeys());
  EXPECT_NE(st->S.PrivateKey, priv2);
  EXPECT_EQ(st->S.PrivateKey.size(), 44u);
}

TEST_F(StoreTest, ClearSessionKeepsOnlyLanguageAndKillSwitch) {
  auto st = Store::Open(dir_);
  std::lock_guard lock(*st);
  // The "old" blob stands for one left in memory from loading; signing out must clear it along
  // with the session.
  st->S = State{"tok", "priv", "pub", "user", 9, "de", "ar", true, "old"};
  ASSERT_TRUE(st->ClearSession());
  EXPECT_EQ(st->S.Token, "");
  EXPECT_EQ(st->S.Country, "");
  EXPECT_EQ(st->S.SecretBlob, "");
  EXPECT_EQ(st->S.Lang, "ar");
  EXPECT_EQ(st->S.KillSwitch, true);
  EXPECT_EQ(readMasked(), "{\n  \"lang\": \"ar\",\n  \"kill_switch\": true,\n  \"secret\": \"…\"\n}");
  State onDisk;
  ASSERT_TRUE(decodeState(read(), onDisk));
  // Preset to "x" so that the empty results below can only come from decodeSecrets. The next line
  // undoes goodBlob's steps in reverse: base64, protection, record.
  std::string t = "x", k = "x";
  ASSERT_TRUE(decodeSecrets(unprotect(*base64::decode(onDisk.SecretBlob)).value(), t, k));
  EXPECT_EQ(t, "");
  EXPECT_EQ(k, "");
}

TEST_F(StoreTest, FailedSaveLeavesTheOldFileWhole) {
  if (test::underWine()) GTEST_SKIP() << "Wine keeps no access lists: the folder is taken over at every save, and a "
                                         "folder in the temporary file's place set aside";
  auto st = Store::Open(dir_);
  std::lock_guard lock(*st);
  st->S.Lang = "uz";
  ASSERT_TRUE(st->Save());
  std::string before = read();
  // The temporary file's name is taken by a folder: the write fails.
  fs::create_directories(file() + ".tmp");
  st->S.Lang = "ru";
  auto r = st->Save();
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().text().empty());
  EXPECT_EQ(read(), before);
}

#ifdef _WIN32
// A scanner or backup program that holds the state file open without
// letting it be replaced makes the replacing rename fail: the save reports
// it and the file it holds stays whole; once it lets go, saving works again.
TEST_F(StoreTest, AStateFileHeldOpenByAnotherProgramStaysWhole) {
  auto st = Store::Open(dir_);
  std::lock_guard lock(*st);
  st->S.Lang = "uz";
  ASSERT_TRUE(st->Save());
  std::string before = read();
  // Sharing is for reading only. Without FILE_SHARE_DELETE, Windows refuses to replace the file
  // while this handle is open.
  HANDLE held = CreateFileW(fs::path(file()).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  st->S.Lang = "ru";
  auto r = st->Save();
  // Closed before the assertions, so that a failing one cannot return with the handle still open.
  CloseHandle(held);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ERROR_SHARING_VIOLATION) || r.error().is(ERROR_ACCESS_DENIED)) << r.error().text();
  EXPECT_EQ(read(), before);
  // S still holds "ru" from the failed attempt, so saving again is all a retry needs.
  ASSERT_TRUE(st->Save());
  EXPECT_EQ(Store::Open(dir_)->S.Lang, "ru");
}
#endif

TEST_F(StoreTest, SaveIntoAnUnusableFolderFails) {
  fs::create_directories(base_);
  // A plain file stands where a parent folder is needed, so the state folder cannot be created.
  // Open still returns a store; the failure shows only at Save.
  std::ofstream(base_ / "plainfile") << "x";
  auto st = Store::Open((base_ / "plainfile" / "Tavrin").string());
  std::lock_guard lock(*st);
  st->S.Lang = "uz";
  EXPECT_FALSE(st->Save());
}

TEST_F(StoreTest, SaveMakesMissingFolders) {
  auto st = Store::Open((base_ / "a" / "b" / "Tavrin").string());
  std::lock_guard lock(*st);
  ASSERT_TRUE(st->Save());
  EXPECT_TRUE(fs::exists(base_ / "a" / "b" / "Tavrin" / "state.json"));
#ifndef _WIN32
  // The mask keeps the nine permission bits and drops any special ones. The folder must come out
  // as 0700 and the file as 0600, with nothing for group or others.
  EXPECT_EQ(fs::status(base_ / "a" / "b" / "Tavrin").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(base_ / "a" / "b" / "Tavrin" / "state.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
}

}  // namespace
}  // namespace tv::store
