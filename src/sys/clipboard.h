// The clipboard: a text put there for the user to paste.
#pragma once

#include <string_view>

#include "sys/error.h"
#include "sys/winapi.h"

namespace tv::sys {

// Replaces the clipboard's content with `text` as CF_UNICODETEXT, the
// clipboard opened for `owner` (nullptr: no window). The clipboard is closed
// again on every path, and memory the system did not take is freed. The
// error names the step that failed: another program holds the clipboard open
// (OpenClipboard: access denied), no memory, or the data refused.
Status setClipboardText(std::string_view text, WindowHandle owner);

}  // namespace tv::sys
