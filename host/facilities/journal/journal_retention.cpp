/*
 * Reads and writes the chosen retention and deletes session folders that have outlived it. Age
 * comes from the start time in the folder's name, not from file times.
 */
#include "host/facilities/journal/journal_retention.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

namespace veloran {

std::chrono::days retention_from_settings(std::string_view text) {
  // Without exceptions a broken text gives a discarded value, which is not an object and so leads
  // to the default.
  const auto settings = nlohmann::json::parse(text, nullptr, false);
  if (settings.is_object()) {
    const auto days = settings.find("retentionDays");
    if (days != settings.end() && days->is_number_integer()) {
      const auto value = days->get<int64_t>();
      // Out of range means the default, not the nearest limit: 0 and 3651 both give 30 days.
      if (value >= kJournalRetentionMinDays && value <= kJournalRetentionMaxDays) return std::chrono::days(value);
    }
  }
  return kJournalRetention;
}

std::string retention_settings(int days) { return nlohmann::json{{"retentionDays", days}}.dump() + "\n"; }

size_t remove_old_sessions(const std::string& root, WallClock::time_point now, WallClock::duration keep) {
  namespace fs = std::filesystem;
  std::error_code error;
  size_t removed = 0;
  for (const auto& entry : fs::directory_iterator(root, error)) {
    // symlink_status: a link named like a session is not one.
    if (!fs::is_directory(entry.symlink_status(error))) continue;
    const auto started = session_folder_start(entry.path().filename().string());
    // A session exactly `keep` old stays.
    if (!started || *started >= now - keep) continue;
    // remove_all removes links themselves, never what they point to.
    if (fs::remove_all(entry.path(), error) != static_cast<std::uintmax_t>(-1) && !error) ++removed;
  }
  return removed;
}

}  // namespace veloran
