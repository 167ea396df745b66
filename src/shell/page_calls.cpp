/*
 * Turns page calls into native function calls and their outcomes back into script. A stub posts an
 * id, a blank and a JSON object; handle() splits and parses that text, finds the name in the map
 * that add() filled, and has invoke() check the arguments and run the function. Whatever comes
 * back, result or error text, becomes a settle script for the host to run in the page, where the
 * id picks out the waiting promise.
 */
#include "shell/page_calls.h"

#include <charconv>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "sys/format.h"

namespace tv::shell {
namespace {

// A call travels as "<id> <json>", the id first so that a call whose JSON
// cannot be read (a lone surrogate in a text, say) still gets its promise
// rejected instead of hanging.
constexpr std::string_view kRuntime = R"JS((function () {
  if (window.__tv) return;
  var post = %s;
  var seq = 0, pending = {};
  Object.defineProperty(window, "__tv", { value: Object.freeze({
    call: function (name, args) {
      return new Promise(function (resolve, reject) {
        var id = ++seq;
        pending[id] = { resolve: resolve, reject: reject };
        try {
          post(id + " " + JSON.stringify({ name: name, args: args }));
        } catch (e) {
          delete pending[id];
          reject(String(e));
        }
      });
    },
    settle: function (id, ok, value) {
      var p = pending[id];
      if (!p) return;
      delete pending[id];
      if (ok) p.resolve(value); else p.reject(value);
    }
  }) });
})();
)JS";

// The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw, and an
// error text could then not reach the page.
std::string jsonString(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// `value` goes into the script as source, so it must already be JSON: id 7 with null gives
// window.__tv.settle(7, true, null);
std::string settleScript(uint64_t id, bool ok, std::string_view value) {
  return strf("window.__tv.settle(%d, %s, %s);", id, ok ? "true" : "false", value);
}

std::string reject(uint64_t id, std::string_view text) { return settleScript(id, false, jsonString(text)); }

// Runs `fn` with `args`; the result's JSON or the error text.
Result<std::string> invoke(const std::string& name, const NativeFn& fn, const nlohmann::json& args) {
  // The count is checked before the visit, so args[0] exists in both one-argument branches.
  size_t want = std::holds_alternative<std::function<void()>>(fn) || std::holds_alternative<std::function<Json()>>(fn) ? 0 : 1;
  if (args.size() != want)
    return fail(strf("%s: wrong number of arguments: %d expected, %d given", name, want, args.size()));
  return std::visit(
      [&](const auto& f) -> Result<std::string> {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, std::function<void()>>) {
          f();
          return "null";
        } else if constexpr (std::is_same_v<F, std::function<Json()>>) {
          Json out = f();
          // Empty text is not JSON and would fail the next check, so it becomes null first.
          if (out.text.empty()) return "null";
          // The text lands unquoted in the settle script; broken JSON there would be a syntax
          // error and leave the promise pending.
          if (!nlohmann::json::accept(out.text)) return fail(strf("%s: the native result is not JSON", name));
          return out.text;
        } else if constexpr (std::is_same_v<F, std::function<void(const std::string&)>>) {
          if (!args[0].is_string()) return fail(strf("%s: the argument must be a text", name));
          f(args[0].get_ref<const std::string&>());
          return "null";
        } else {
          if (!args[0].is_boolean()) return fail(strf("%s: the argument must be true or false", name));
          f(args[0].get<bool>());
          return "null";
        }
      },
      fn);
}

// A variant can hold an empty std::function, which would throw when called; add() turns it away at
// binding.
bool hasFunction(const NativeFn& fn) {
  return std::visit([](const auto& f) { return static_cast<bool>(f); }, fn);
}

}  // namespace

std::string PageCalls::runtimeScript(std::string_view post) { return strf(kRuntime, post); }

// The stub looks up window.__tv only when it is called, so the runtime script must have run before
// the first call, not before this definition.
std::string PageCalls::stubScript(std::string_view name) {
  std::string n = jsonString(name);
  return strf("window[%s] = function () { return window.__tv.call(%s, Array.prototype.slice.call(arguments)); };\n",
              n, n);
}

// ASCII identifiers only: "a1" passes, "1a" does not, and "__tv" is kept for the runtime object.
bool PageCalls::validName(std::string_view name) {
  if (name.empty() || name == "__tv") return false;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

Status PageCalls::add(const std::string& name, NativeFn fn) {
  if (!validName(name)) return fail(strf("bind %q: not a valid function name", name));
  if (!hasFunction(fn)) return fail(strf("bind %q: no native function", name));
  if (fns_.contains(name)) return fail(strf("bind %q: already bound", name));
  fns_.emplace(name, std::move(fn));
  return {};
}

std::string PageCalls::handle(std::string_view message) const {
  size_t space = message.find(' ');
  if (space == std::string_view::npos) return {};
  uint64_t id = 0;
  // The number must fill everything before the blank: "12x {}" stops at the x and is dropped. Zero
  // is refused too, as the page counts from 1. Without an id there is no promise to reject, hence
  // the empty script.
  auto [end, ec] = std::from_chars(message.data(), message.data() + space, id);
  if (ec != std::errc() || end != message.data() + space || id == 0) return {};

  // With exceptions off, unreadable JSON comes back as a discarded value, and the id read above
  // still allows a rejection.
  auto call = nlohmann::json::parse(message.substr(space + 1), nullptr, false);
  if (call.is_discarded() || !call.is_object() || !call.contains("name") || !call["name"].is_string() ||
      !call.contains("args") || !call["args"].is_array())
    return reject(id, "malformed call");
  const auto& name = call["name"].get_ref<const std::string&>();
  auto it = fns_.find(name);
  if (it == fns_.end()) return reject(id, strf("%s: not bound", name));
  auto result = invoke(name, it->second, call["args"]);
  if (!result) return reject(id, result.error().text());
  return settleScript(id, true, *result);
}

}  // namespace tv::shell
