#pragma once

#include <string.h>

#include <string>
#include <string_view>

namespace veloran {

// A password held only as long as needed: its bytes are wiped when it goes.
// The buffer never grows after construction, so no unwiped copy is left
// behind by a reallocation.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text, std::string_view suffix = {}) {
    text_.reserve(text.size() + suffix.size());
    text_.append(text).append(suffix);
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(); }

  std::string_view view() const { return text_; }

  void assign(std::string_view text) {
    wipe();
    text_.reserve(text.size());
    text_.append(text);
  }

  void wipe() {
    explicit_bzero(text_.data(), text_.size());
    text_.clear();
  }

 private:
  std::string text_;
};

}  // namespace veloran
