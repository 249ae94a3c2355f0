#pragma once
// Sessions older than the retention period are deleted at start. Only
// folders this program named are touched, and links are never followed.

#include <chrono>
#include <string>
#include <string_view>

#include "host/facilities/journal/journal_names.hpp"

namespace veloran {

inline constexpr auto kJournalRetention = std::chrono::days(30);
// The retention a person may choose, in days.
inline constexpr int kJournalRetentionMinDays = 1;
inline constexpr int kJournalRetentionMaxDays = 3650;

// The retention kept in the journal's settings file (`{"retentionDays": N}`),
// or 30 days when the file says nothing usable.
std::chrono::days retention_from_settings(std::string_view text);
// The settings file's text for `days`.
std::string retention_settings(int days);

// Removes the session folders in `root` that started more than `keep` before
// `now`; answers how many went.
size_t remove_old_sessions(const std::string& root, WallClock::time_point now,
                           WallClock::duration keep = kJournalRetention);

}  // namespace veloran
