#pragma once
// Sessions older than the retention period are deleted at start. Only
// folders this program named are touched, and links are never followed.

#include <chrono>
#include <string>

#include "host/facilities/journal/journal_names.hpp"

namespace veloran {

inline constexpr auto kJournalRetention = std::chrono::days(30);

// Removes the session folders in `root` that started more than `keep` before
// `now`; answers how many went.
size_t remove_old_sessions(const std::string& root, WallClock::time_point now,
                           WallClock::duration keep = kJournalRetention);

}  // namespace veloran
