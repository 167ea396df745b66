// The class of the program's window. A second start finds the running
// instance's window by it (a title anyone can copy), and then checks the
// process behind it.
#pragma once

namespace tv::shell {

inline constexpr char16_t kWindowClassName[] = u"TavrinVPN.Window";

}  // namespace tv::shell
