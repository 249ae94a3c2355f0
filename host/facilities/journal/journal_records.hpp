#pragma once
// What the page may write into a session's journal: records of the known
// types, stamped with the host's time, never a credential.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "host/base/result.hpp"
#include "host/facilities/journal/journal_names.hpp"

namespace veloran {

// A record at most this long (a chat reply or a devices list can be long;
// no record need be larger).
inline constexpr size_t kJournalRecordLimit = 1024 * 1024;

// The page's record as it is written: its type one of devices, action,
// approval, decision, mode, chat, link or relay; every member whose name
// reads as a credential (token, secret, password, verifier, credential)
// dropped at any depth; "t" the host's time. The JSON text, or why not.
Result<std::string> journal_line(const nlohmann::json& record, WallClock::time_point now);

// The record that opens a session's journal.
std::string session_line(const std::string& session_id, const std::string& bridge_url,
                         const std::string& account_id, const std::string& cockpit_version, uint64_t picture_cap,
                         WallClock::time_point now);

}  // namespace veloran
