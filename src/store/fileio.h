// The few file operations the store needs, on the platform's own calls.
#pragma once

#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/paths.h"

namespace tv::store {

using sys::joinPath;
std::string dirName(std::string_view path);

Result<std::string> readFile(const std::string& path);

// Creates `dir` and its missing parents (mode 0700 where modes exist).
Status makeDirs(const std::string& dir);

// Creates or truncates `path` (mode 0600), writes `data` and flushes it to
// the disk before closing.
Status writeFileFlushed(const std::string& path, std::string_view data);

// Renames `from` to `to`, replacing `to`.
Status renameReplacing(const std::string& from, const std::string& to);

}  // namespace tv::store
