// Texts that hold a key: overwritten before their memory is given back, so
// that no freed block keeps a copy.
#pragma once

#include <string>
#include <string_view>

#include "awg/crypto.h"

namespace tv::tunnel {

using awg::wipeText;

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }
  // The old text is wiped as the argument ends.
  SecretText& operator=(SecretText other) noexcept {
    text_.swap(other.text_);
    return *this;
  }
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }
  bool empty() const { return text_.empty(); }
  friend bool operator==(const SecretText& a, std::string_view b) { return a.text_ == b; }

 private:
  void wipe() { wipeText(text_); }

  std::string text_;
};

}  // namespace tv::tunnel
