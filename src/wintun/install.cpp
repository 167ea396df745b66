/*
 * Checks the carried library bytes against their digest, writes them beside the target and moves
 * them into place. installWintun gathers the folder, the bytes and the digest and hands them to
 * installLibrary, which does the work on whatever it is given. The digest is tested before the
 * disk is touched, and the finished file is read back and compared before its path is returned.
 * verifyFile repeats the digest test later on a file that is already in place.
 */
#include "wintun/install.h"

#include <gcrypt.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "sys/crypto.h"
#include "sys/format.h"
#include "sys/paths.h"
#include "sys/seam.h"
#include "sys/winapi.h"

namespace tv::wintun {
namespace fs = std::filesystem;

extern "C" {
extern const unsigned char tv_wintun_dll[];
extern const size_t tv_wintun_dll_size;
// Must end in a NUL: embeddedLibraryDigest turns it into a string_view, which finds the length by
// looking for one.
extern const char tv_wintun_dll_sha256[];
}

namespace {

// The standard library reports Windows' own codes in the system category and
// C library numbers (errno) in the generic one; only the first are Windows
// error codes, whose text the system gives.
Error fileError(const std::error_code& ec) {
#ifdef _WIN32
  if (ec.category() == std::system_category()) return Error::system(static_cast<uint32_t>(ec.value()));
#endif
  return Error(ec.message());
}

#ifdef _WIN32
sys::Proc<int32_t(const wchar_t*, const wchar_t*, uint32_t)> kMoveFileExW("kernel32.dll", "MoveFileExW");
sys::Proc<uint32_t()> kGetLastError("kernel32.dll", "GetLastError");
#endif

// Replaces `to` by `from`. On Windows through MoveFileExW, so that a busy
// library reads as the sharing violation or denial Windows reports.
Status replaceFile(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  kGetLastError.get();  // resolved first, so its lookup cannot touch the code
  if (!kMoveFileExW(from.c_str(), to.c_str(), sys::kMoveFileReplaceExisting)) return failSystem(kGetLastError());
  return {};
#else
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail(fileError(ec));
  return {};
#endif
}

// No value when the file cannot be opened; an empty file gives an empty vector, so the two cases
// stay apart.
std::optional<std::vector<uint8_t>> readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// A missing or unreadable file counts as different. Sizes are compared first, so a file of another
// length is rejected without being read.
bool sameBytes(const fs::path& p, std::span<const uint8_t> data) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec || size != data.size()) return false;
  auto bytes = readAll(p);
  return bytes && std::ranges::equal(*bytes, data);
}

Status writeFile(const fs::path& p, std::span<const uint8_t> data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  if (!out) return fail(fileError(std::error_code(errno, std::generic_category())));
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Closed before the test, because buffered bytes may reach the disk only now and a full disk
  // would otherwise go unnoticed.
  out.close();
  if (!out) return fail(fileError(std::error_code(errno, std::generic_category())));
  std::error_code ec;
  fs::permissions(p, fs::perms(0644), ec);
  return {};
}

}  // namespace

std::string sha256Hex(std::span<const uint8_t> data) {
  sys::initCrypto();
  uint8_t digest[32];
  gcry_md_hash_buffer(GCRY_MD_SHA256, digest, data.data(), data.size());
  return strf("%x", std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The digests are compared as text, so the expected one must have the very form that sha256Hex
// produces, letter case included.
Status verifyFile(const std::string& path, std::string_view expectedSha256) {
  auto bytes = readAll(sys::pathFromUtf8(path));
  if (!bytes) return fail(errorf("reading %s failed", path));
  if (sha256Hex(*bytes) != expectedSha256) return fail(errorf("%s does not match its digest", path));
  return {};
}

Result<std::string> installFolder() {
  auto base = sys::getKnownFolderPath(sys::KnownFolder::ProgramFiles);
  if (!base) return fail(errorf("the Program Files folder: %w", base.error()));
  return sys::joinPath(*base, "Tavrin");
}

Result<std::string> installLibrary(std::span<const uint8_t> data, std::string_view expectedSha256,
                                   const std::string& folder) {
  if (sha256Hex(data) != expectedSha256) return fail("embedded wintun.dll checksum mismatch");

  // create_directories leaves `ec` clear when the folder already exists, so repeated installs pass
  // here.
  std::error_code ec;
  fs::path dir = sys::pathFromUtf8(folder);
  fs::create_directories(dir, ec);
  if (ec) return fail(fileError(ec));
  fs::permissions(dir, fs::perms(0755), ec);

  fs::path target = dir / "wintun.dll";
  // An identical file is not written again, so a repeated install succeeds even while the library
  // is loaded and could not be replaced.
  if (sameBytes(target, data)) return sys::pathToUtf8(target);

  // The new bytes go to "wintun.dll.new" in the same folder, so the replacement is a rename within
  // one volume and a failed write leaves the present library as it was.
  fs::path fresh = target;
  fresh += ".new";
  if (auto w = writeFile(fresh, data); !w) return fail(w.error());
  if (auto r = replaceFile(fresh, target); !r) {
    // A separate code, so that the clean-up cannot disturb the replacement's error, which is the
    // one returned.
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return fail(r.error());
  }
  if (!sameBytes(target, data)) return fail("wintun.dll verification failed");
  return sys::pathToUtf8(target);
}

std::span<const uint8_t> embeddedLibrary() { return {tv_wintun_dll, tv_wintun_dll_size}; }
std::string_view embeddedLibraryDigest() { return tv_wintun_dll_sha256; }

Result<std::string> installWintun() {
  auto folder = installFolder();
  if (!folder) return fail(folder.error());
  return installLibrary(embeddedLibrary(), embeddedLibraryDigest(), *folder);
}

}  // namespace tv::wintun
