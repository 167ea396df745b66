// Errors are values: a text, an optional cause, and an optional kind-specific
// detail. Nothing in this code base throws.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace tv {

// Base of the error kinds that carry data (a Windows code, an HTTP status…).
// A kind is found through any number of wrappings with Error::find<Kind>().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

// A Windows system error code (ERROR_*, WIN32 codes returned by IP Helper,
// the filtering engine, Wintun…).
struct SysError : ErrorDetail {
  explicit SysError(uint32_t c) : code(c) {}
  uint32_t code;
};

class Error {
 public:
  explicit Error(std::string text);
  Error(std::string text, Error cause);
  Error(std::string text, std::shared_ptr<const ErrorDetail> detail);
  Error(std::string text, std::shared_ptr<const ErrorDetail> detail, Error cause);

  // A Windows error with the system's text for it.
  static Error system(uint32_t code);

  const std::string& text() const { return node_->text; }
  const Error* cause() const { return node_->cause ? &*node_->cause : nullptr; }
  const ErrorDetail* detail() const { return node_->detail.get(); }

  // The first detail of kind K on this error or any error it wraps.
  template <std::derived_from<ErrorDetail> K>
  const K* find() const {
    for (const Error* e = this; e; e = e->cause())
      if (auto* k = dynamic_cast<const K*>(e->detail())) return k;
    return nullptr;
  }

  // The Windows code this error is or wraps, or 0.
  uint32_t systemCode() const;
  bool is(uint32_t code) const { return systemCode() == code && code != 0; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const ErrorDetail> detail;
    std::shared_ptr<const Error> cause;
  };
  std::shared_ptr<const Node> node_;
};

// The result of an operation: a value or an error. `Status` has no value.
template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return fail(Error(std::move(text))); }
inline std::unexpected<Error> failSystem(uint32_t code) { return fail(Error::system(code)); }

// The text Windows gives a system error code ("The parameter is incorrect.").
std::string systemMessage(uint32_t code);

}  // namespace tv
