/*
 * Converts between instants and the UTC texts the journal uses for record times and folder names.
 * Both writers split a time through one helper, so the two forms agree to the millisecond. The
 * parser takes back the shape the folder writer gives, which lets a caller tell a session's age
 * from its folder name alone.
 */
#include "host/facilities/journal/journal_names.hpp"

#include <cstdio>
#include <ctime>

namespace veloran {
namespace {

constexpr size_t kIdLimit = 64;

struct Parts {
  std::tm utc{};
  int millis = 0;
};

Parts parts_of(WallClock::time_point time) {
  const auto since = time.time_since_epoch();
  // Floor, not truncation, keeps the rest non-negative before 1970 too: -0.5 s becomes second -1
  // plus 500 ms.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  Parts parts;
  parts.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count());
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  gmtime_r(&whole, &parts.utc);
  return parts;
}

bool safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::string rfc3339_millis(WallClock::time_point time) {
  const Parts p = parts_of(time);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.utc.tm_year + 1900, p.utc.tm_mon + 1,
                p.utc.tm_mday, p.utc.tm_hour, p.utc.tm_min, p.utc.tm_sec, p.millis);
  return text;
}

std::string session_folder_name(std::string_view session_id, WallClock::time_point start) {
  const Parts p = parts_of(start);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03dZ", p.utc.tm_year + 1900, p.utc.tm_mon + 1,
                p.utc.tm_mday, p.utc.tm_hour, p.utc.tm_min, p.utc.tm_sec, p.millis);
  std::string id;
  // Cut to the limit first, then replaced byte by byte, so "a/b" becomes "a_b" and a two-byte
  // UTF-8 letter becomes two underscores.
  for (const char c : session_id.substr(0, kIdLimit)) id += safe(c) ? c : '_';
  if (id.empty()) id = "session";
  if (id.front() == '.') id.front() = '_';
  return std::string(stamp) + "-" + id;
}

std::optional<WallClock::time_point> session_folder_start(std::string_view name) {
  // 20270104T213000.123Z- and at least one character of the id.
  if (name.size() < 22 || name[8] != 'T' || name[15] != '.' || name[19] != 'Z' || name[20] != '-') return std::nullopt;
  // The places of the digits in the stamp; the size check above makes each index valid.
  for (const size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u, 16u, 17u, 18u}) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
  }
  for (const char c : name.substr(21)) {
    if (!safe(c)) return std::nullopt;
  }
  const auto number = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (name[i] - '0');
    return value;
  };
  std::tm utc{};
  utc.tm_year = number(0, 4) - 1900;
  utc.tm_mon = number(4, 2) - 1;
  utc.tm_mday = number(6, 2);
  utc.tm_hour = number(9, 2);
  utc.tm_min = number(11, 2);
  utc.tm_sec = number(13, 2);
  // timegm would carry a month 13 into the next year instead of failing, so ranges are checked
  // first. Second 60 is let through for a leap second.
  if (utc.tm_mon > 11 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 || utc.tm_min > 59 ||
      utc.tm_sec > 60) {
    return std::nullopt;
  }
  const std::time_t seconds = timegm(&utc);
  return WallClock::from_time_t(seconds) + std::chrono::milliseconds(number(16, 3));
}

}  // namespace veloran
