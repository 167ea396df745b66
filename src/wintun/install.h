// Places the Wintun library that the executable carries as
// "<Program Files>\Tavrin\wintun.dll", checking it against the digest fixed
// at build time, and leaves an identical file alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.h"

namespace tv::wintun {

// The system's Program Files folder (the known folder, never the
// "ProgramFiles" variable: a user can set that for their own elevated
// processes and so choose the folder an elevated program loads code from)
// joined with "Tavrin".
Result<std::string> installFolder();

// Installs the embedded library; returns the full path of the installed file.
Result<std::string> installWintun();

// The same with given bytes, expected digest and folder.
Result<std::string> installLibrary(std::span<const uint8_t> data, std::string_view expectedSha256,
                                   const std::string& folder);

std::string sha256Hex(std::span<const uint8_t> data);

// Succeeds when the file at `path` holds bytes of the given digest.
Status verifyFile(const std::string& path, std::string_view expectedSha256);

// The bytes the executable carries, and their digest fixed at build time.
std::span<const uint8_t> embeddedLibrary();
std::string_view embeddedLibraryDigest();

}  // namespace tv::wintun
