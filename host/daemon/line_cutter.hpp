#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veloran {

// Cuts a byte stream into lines: up to and including the first line feed
// buffered so far; only when there is none, up to and including the first
// carriage return. A line that grows past `max_line` bytes without either
// is cut there, so a writer that never ends a line cannot grow the buffer
// without bound.
class LineCutter {
 public:
  static constexpr size_t kDefaultMaxLine = 64 * 1024;

  explicit LineCutter(size_t max_line = kDefaultMaxLine) : max_line_(max_line) {}

  // Appends bytes just read and returns the lines now complete.
  std::vector<std::string> feed(std::string_view bytes);

  // At end of file: the bytes still gathered, as a last line, or empty.
  std::string finish();

 private:
  std::string buffer_;
  size_t max_line_;
};

}  // namespace veloran
