// The daemon's output as the host reads it: bytes arriving in pieces of
// any size are cut into lines, and each line is made UTF-8 before it goes
// to the log. GLib's validator is the oracle for the lossy decoding.
//
// Input: the first byte picks the longest line (1 to 256), each following
// byte, as a piece length, is followed by that many bytes of output.

#include <glib.h>

#include <array>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "host/base/utf8_lossy.hpp"
#include "host/daemon/line_cutter.hpp"

using namespace veloran;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Whether `bytes` is exactly one well-formed character (NUL counts: GLib
// stops at it, Unicode does not).
bool is_one_character(std::string_view bytes) {
  if (bytes == std::string_view("\0", 1)) return true;
  return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr) &&
         g_utf8_strlen(bytes.data(), static_cast<gssize>(bytes.size())) == 1;
}

// Whether some continuation bytes complete `bytes` into one character. Only
// the second byte of a sequence has a narrower range than 80..BF, so trying
// every value there, and 80 after it, covers every completion.
bool completes(std::string_view bytes) {
  for (size_t total = bytes.size() + 1; total <= 4; ++total) {
    for (int c = 0x80; c <= 0xBF; ++c) {
      std::string candidate(bytes);
      candidate += static_cast<char>(c);
      candidate.resize(total, '\x80');
      if (is_one_character(candidate)) return true;
      if (bytes.size() >= 2) break;  // the second byte is already fixed
    }
  }
  return false;
}

// The same, with the answers for a lone lead byte worked out once.
bool starts_a_character(std::string_view bytes) {
  static const auto kLeads = [] {
    std::array<bool, 256> leads{};
    for (int b = 0; b < 256; ++b) leads[b] = completes(std::string(1, static_cast<char>(b)));
    return leads;
  }();
  if (bytes.size() == 1) return kLeads[static_cast<unsigned char>(bytes[0])];
  return completes(bytes);
}

// Unicode's "maximal subpart" replacement, decided by GLib's validator.
std::string reference_lossy(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t whole = 0;
    for (size_t k = 1; k <= 4 && i + k <= s.size() && !whole; ++k) {
      if (is_one_character(s.substr(i, k))) whole = k;
    }
    if (whole) {
      out += s.substr(i, whole);
      i += whole;
      continue;
    }
    size_t subpart = 1;
    for (size_t k = 1; k <= 3 && i + k <= s.size(); ++k) {
      if (starts_a_character(s.substr(i, k))) subpart = k;
    }
    out += kReplacement;
    i += subpart;
  }
  return out;
}

void check_lossy(std::string_view bytes) {
  const std::string decoded = utf8_lossy(bytes);
  FUZZ_CHECK(decoded == reference_lossy(bytes));
  FUZZ_CHECK(utf8_lossy(decoded) == decoded);
}

void check_line(const std::string& line, size_t max_line) {
  FUZZ_CHECK(!line.empty());
  // A line feed only ever ends a line; a line ending in a carriage return
  // holds no other; a line with neither is one cut at the longest length.
  const size_t feed = line.find('\n');
  FUZZ_CHECK(feed == std::string::npos || feed == line.size() - 1);
  const size_t carriage = line.find('\r');
  if (line.back() == '\r') FUZZ_CHECK(carriage == line.size() - 1);
  if (feed == std::string::npos && line.back() != '\r') {
    FUZZ_CHECK(carriage == std::string::npos);
    FUZZ_CHECK(line.size() == max_line);
  }
}

void check_lines(size_t max_line, std::string_view input) {
  LineCutter cutter(max_line);
  std::string fed, cut;
  std::string_view rest = input;
  while (!rest.empty()) {
    const size_t piece = std::min<size_t>(static_cast<unsigned char>(rest.front()), rest.size() - 1);
    const std::string_view bytes = rest.substr(1, piece);
    rest.remove_prefix(1 + piece);
    fed += bytes;
    for (const std::string& line : cutter.feed(bytes)) {
      check_line(line, max_line);
      check_lossy(line);
      cut += line;
    }
    // What is held back is less than a line and holds no line end.
    const std::string_view held = std::string_view(fed).substr(cut.size());
    FUZZ_CHECK(held.size() < max_line);
    FUZZ_CHECK(held.find_first_of("\r\n") == std::string_view::npos);
  }
  cut += cutter.finish();
  FUZZ_CHECK(cut == fed);
  FUZZ_CHECK(cutter.finish().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_lossy(fuzz::as_text(data, size));
  if (size == 0) return 0;
  check_lines(size_t{data[0]} + 1, fuzz::as_text(data + 1, size - 1));
  return 0;
}
