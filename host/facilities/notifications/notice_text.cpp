#include "host/facilities/notifications/notice_text.hpp"

#include <glib.h>

#include "host/base/utf8_lossy.hpp"

namespace veloran {
namespace {

// Valid UTF-8 with control characters made spaces (line feeds too unless
// `keep_lines`), cut after `limit` characters with an ellipsis.
std::string cleaned(std::string_view text, size_t limit, bool keep_lines) {
  const std::string valid = utf8_lossy(text);
  std::string out;
  size_t characters = 0;
  const char* const end = valid.data() + valid.size();
  // A NUL is a character like any other here, made a space below.
  for (const char* p = valid.data(); p < end; p = g_utf8_next_char(p)) {
    if (characters == limit) {
      out += "…";
      break;
    }
    const gunichar c = g_utf8_get_char(p);
    const bool line = c == '\n' || c == '\t';
    if ((c < 0x20 && !(keep_lines && line)) || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
      out += ' ';
    } else {
      out.append(p, g_utf8_next_char(p) - p);
    }
    ++characters;
  }
  return out;
}

}  // namespace

std::string notice_body(std::string_view text) {
  std::string out;
  for (const char c : cleaned(text, kNoticeBodyLimit, true)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string notice_summary(std::string_view text) { return cleaned(text, kNoticeSummaryLimit, false); }

}  // namespace veloran
