/*
 * Sends text to standard error with plain write calls under one lock, going on after short or
 * interrupted writes and dropping the rest on any other failure.
 */
#include "host/base/stderr_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace veloran {
namespace {

std::mutex& stderr_lock() {
  static std::mutex lock;
  return lock;
}

void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void write_stderr(std::string_view text) {
  std::lock_guard guard(stderr_lock());
  write_all(text);
}

void write_stderr_line(std::string_view text) {
  // Joined first, so text and line feed share one lock hold.
  std::string line(text);
  line += '\n';
  write_stderr(line);
}

}  // namespace veloran
