// The page's native functions as the host sees them: which names exist, how
// a call travels from the page (one posted text) and how its promise is
// settled (one script). The same protocol serves every host; only the way a
// text is posted differs.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "sys/error.h"

namespace tv::shell {

// A JSON text handed to the page as it is (for example the whole UI state).
struct Json {
  std::string text;
};

// The native side of a page function: zero or one argument (a text or a
// boolean); only the JSON kind returns something, every other resolves the
// page's promise with null.
using NativeFn = std::variant<std::function<void()>, std::function<Json()>,
                              std::function<void(const std::string&)>, std::function<void(bool)>>;

class PageCalls {
 public:
  // A script that sets up the page's side of the protocol once; `post` is a
  // script expression of a function that posts one text to the native side.
  static std::string runtimeScript(std::string_view post);
  // A script that defines the global function `name`.
  static std::string stubScript(std::string_view name);
  // Whether `name` can be a global function's name.
  static bool validName(std::string_view name);

  Status add(const std::string& name, NativeFn fn);
  bool empty() const { return fns_.empty(); }

  // Runs the call that `message` carries and returns the script that settles
  // its promise: resolved with the result, or rejected with an error text for
  // an unknown name or a wrong number or kind of arguments. Empty when the
  // message names no call to settle.
  std::string handle(std::string_view message) const;

 private:
  std::map<std::string, NativeFn, std::less<>> fns_;
};

}  // namespace tv::shell
