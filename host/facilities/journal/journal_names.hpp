#pragma once
// How the session journal names things: record times in RFC 3339 with
// milliseconds, and one folder per daemon session named by its start and
// its id. The id comes from the daemon, so only a safe part of it reaches a
// file name.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace veloran {

using WallClock = std::chrono::system_clock;

// "2027-01-04T21:30:00.123Z".
std::string rfc3339_millis(WallClock::time_point time);

// "20270104T213000.123Z-<id>": letters, digits, '.', '_' and '-' of the id
// kept (others become '_'), at most 64 of them, never starting with a dot.
std::string session_folder_name(std::string_view session_id, WallClock::time_point start);

// When the session of a folder started, for names this program makes;
// nullopt for any other name.
std::optional<WallClock::time_point> session_folder_start(std::string_view name);

}  // namespace veloran
