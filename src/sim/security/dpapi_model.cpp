/*
 * Seals data with ChaCha20-Poly1305 under a 32-byte key kept in a file, one for the machine and
 * one per user. Both seal and open get the key through loadKey, which reads the file or creates it
 * on first use. A blob is laid out as a 6-byte header, a 12-byte nonce, the encrypted text and a
 * 16-byte tag. The header, the identity and the caller's entropy are authenticated but not
 * encrypted, so open must rebuild them exactly as seal did.
 */
#include "sim/security/dpapi_model.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gcrypt.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/base/root.h"
#include "sys/crypto.h"
#include "sys/winerror.h"

namespace tv::sim::dpapi {
namespace {

constexpr char kMagic[4] = {'T', 'V', 'D', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kHeader = 6;  // magic, version, scope
constexpr size_t kNonce = 12;
constexpr size_t kTag = 16;
constexpr size_t kKey = 32;

// The prefix keeps a user named "machine" apart from the machine scope.
std::string identity(bool machine) { return machine ? std::string("machine") : "user:" + currentUser(); }

std::string keyPath(bool machine) {
  std::string name = machine ? "machine" : "user-" + fileNameOf(currentUser());
  return simRoot() + "/dpapi/" + name + ".key";
}

// A read may return fewer bytes than asked, so it loops; an interrupted call is repeated, and an
// early end of file is a failure.
bool readAll(int fd, char* p, size_t n) {
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t r = ::write(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r, n -= static_cast<size_t>(r);
  }
  return true;
}

// A key file is used only when it is ours, private and whole.
Result<std::string> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Only a missing file gets ERROR_FILE_NOT_FOUND, the one error loadKey answers by making a key.
  if (fd < 0) return failSystem(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  struct stat st{};
  std::string key(kKey, '\0');
  // The open descriptor is examined, not the path, so the file checked is the file read. Mode 0600
  // passes; 0640 leaves 040 under the mask and fails.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(kKey) && readAll(fd, key.data(), kKey);
  ::close(fd);
  if (!ok) return failSystem(ERROR_INVALID_DATA);
  return key;
}

// Made whole under a temporary name and linked into place, so that two
// processes making the key at once agree on one.
Result<std::string> createKey(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (!makeDirs(dir, 0700)) return failSystem(ERROR_PATH_NOT_FOUND);
  std::string key(kKey, '\0');
  gcry_randomize(key.data(), kKey, GCRY_STRONG_RANDOM);
  // Process and thread ids keep concurrent makers on separate files, and O_EXCL refuses a leftover
  // of the same name.
  std::string tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(gettid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return failSystem(ERROR_ACCESS_DENIED);
  // Flushed before the link, so the final name does not appear ahead of the key's bytes.
  bool ok = writeAll(fd, key.data(), kKey) && fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return failSystem(ERROR_ACCESS_DENIED);
  }
  // Linking fails when the name exists, where a rename would replace it, so the first key made
  // wins.
  int linked = ::link(tmp.c_str(), path.c_str());
  // Saved because the unlink may change errno.
  int linkErr = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    // Another maker was first: its key is used and this one dropped, since a blob sealed with a
    // key that is not on disk could not be opened later.
    if (linkErr == EEXIST) return readKey(path);
    return failSystem(ERROR_ACCESS_DENIED);
  }
  return key;
}

Result<std::string> loadKey(bool machine) {
  std::string path = keyPath(machine);
  auto key = readKey(path);
  // A damaged or unreadable key is reported, not replaced; a new key would make existing blobs
  // impossible to open.
  if (key || !key.error().is(ERROR_FILE_NOT_FOUND)) return key;
  return createKey(path);
}

std::string associated(std::string_view header, bool machine, std::string_view entropy) {
  std::string ad(header);
  ad += identity(machine);
  // Without the separator, user "a" with entropy "bc" and user "ab" with entropy "c" would
  // authenticate the same bytes.
  ad += '\0';
  ad += entropy;
  return ad;
}

// Closes the handle on every return path. A copy would close it twice, so it is passed by
// reference.
struct Cipher {
  gcry_cipher_hd_t h = nullptr;
  ~Cipher() {
    if (h) gcry_cipher_close(h);
  }
};

// The key, nonce and associated data must be set in this order, before any text is processed.
bool setup(Cipher& c, const std::string& key, const char* nonce, const std::string& ad) {
  return gcry_cipher_open(&c.h, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) == 0 &&
         gcry_cipher_setkey(c.h, key.data(), kKey) == 0 && gcry_cipher_setiv(c.h, nonce, kNonce) == 0 &&
         gcry_cipher_authenticate(c.h, ad.data(), ad.size()) == 0;
}

void putU32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getU32(const char* p) {
  uint32_t v = 0;
  // Low byte first, as putU32 writes it. The inner cast stops bytes above 0x7F from being
  // sign-extended.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
  return v;
}

}  // namespace

Result<std::string> seal(std::u16string_view description, std::string_view data, std::string_view entropy,
                         bool machine) {
  sys::initCrypto();
  auto key = loadKey(machine);
  if (!key) return fail(key.error());

  // The plain text carries the description before the data.
  std::string plain;
  // Counts UTF-16 units, not bytes. Description "ab" with 3 bytes of data makes 4 + 4 + 3 = 11
  // bytes of plain text and a 45-byte blob.
  putU32(plain, static_cast<uint32_t>(description.size()));
  plain.append(reinterpret_cast<const char*>(description.data()), description.size() * sizeof(char16_t));
  plain.append(data);

  std::string blob(kMagic, sizeof kMagic);
  blob += static_cast<char>(kVersion);
  blob += static_cast<char>(machine ? 1 : 0);
  std::string nonce(kNonce, '\0');
  // The key is reused across blobs, so each needs a fresh nonce: repeating one under the same key
  // breaks the cipher's secrecy and authentication. It is stored unencrypted for open.
  gcry_create_nonce(nonce.data(), kNonce);
  blob += nonce;

  Cipher c;
  if (!setup(c, *key, nonce.data(), associated(std::string_view(blob).substr(0, kHeader), machine, entropy)))
    return failSystem(ERROR_INVALID_DATA);
  std::string sealed(plain.size(), '\0');
  if (gcry_cipher_final(c.h) != 0 ||
      gcry_cipher_encrypt(c.h, sealed.data(), sealed.size(), plain.data(), plain.size()) != 0)
    return failSystem(ERROR_INVALID_DATA);
  char tag[kTag];
  if (gcry_cipher_gettag(c.h, tag, kTag) != 0) return failSystem(ERROR_INVALID_DATA);
  blob += sealed;
  blob.append(tag, kTag);
  return blob;
}

Result<Opened> open(std::string_view blob, std::string_view entropy) {
  sys::initCrypto();
  // The length test comes first, so the bytes indexed after it exist. The minimum is 34.
  if (blob.size() < kHeader + kNonce + kTag || blob.substr(0, 4) != std::string_view(kMagic, 4) ||
      static_cast<uint8_t>(blob[4]) != kVersion || static_cast<uint8_t>(blob[5]) > 1)
    return failSystem(ERROR_INVALID_DATA);
  bool machine = blob[5] == 1;
  auto key = loadKey(machine);
  if (!key) return fail(key.error());

  Cipher c;
  if (!setup(c, *key, blob.data() + kHeader, associated(blob.substr(0, kHeader), machine, entropy)))
    return failSystem(ERROR_INVALID_DATA);
  // What remains between nonce and tag: 11 bytes of a 45-byte blob.
  std::string_view sealed = blob.substr(kHeader + kNonce, blob.size() - kHeader - kNonce - kTag);
  std::string plain(sealed.size(), '\0');
  // Decryption fills the plain text before the tag is checked, so nothing is parsed until all
  // three calls succeed. A changed header, another user or other entropy fails at the tag.
  if (gcry_cipher_final(c.h) != 0 ||
      gcry_cipher_decrypt(c.h, plain.data(), plain.size(), sealed.data(), sealed.size()) != 0 ||
      gcry_cipher_checktag(c.h, blob.data() + blob.size() - kTag, kTag) != 0)
    return failSystem(ERROR_INVALID_DATA);

  if (plain.size() < 4) return failSystem(ERROR_INVALID_DATA);
  // Widened to 64 bits so that a count of 0x80000000 doubles without wrapping to 0 and slipping
  // past the bound below.
  uint64_t descBytes = uint64_t{getU32(plain.data())} * sizeof(char16_t);
  if (descBytes > plain.size() - 4) return failSystem(ERROR_INVALID_DATA);
  Opened out;
  out.description.resize(descBytes / sizeof(char16_t));
  if (descBytes) std::memcpy(out.description.data(), plain.data() + 4, descBytes);
  out.data = plain.substr(4 + descBytes);
  return out;
}

}  // namespace tv::sim::dpapi
