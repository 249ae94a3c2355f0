/*
 * Splits a growing buffer into lines and keeps the unfinished tail for the next call.
 */
#include "host/daemon/line_cutter.hpp"

#include <utility>

namespace veloran {

std::vector<std::string> LineCutter::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < buffer_.size()) {
    const std::string_view rest = std::string_view(buffer_).substr(start);
    size_t end = rest.find('\n');
    // The carriage return counts only when no line feed is left in the buffer, so "a\rb\n" comes
    // out as one line.
    if (end == std::string_view::npos) end = rest.find('\r');
    if (end == std::string_view::npos) {
      if (rest.size() < max_line_) break;
      end = max_line_ - 1;
    }
    lines.emplace_back(rest.substr(0, end + 1));
    start += end + 1;
  }
  buffer_.erase(0, start);
  return lines;
}

std::string LineCutter::finish() { return std::exchange(buffer_, {}); }

}  // namespace veloran
