/*
 * Builds the JSON lines of a session's journal. A record from the page passes a type check, loses
 * its credential members, gets the host's time and is measured last, so the limit applies to the
 * text as stored. The opening record is put together from the caller's values and takes none of
 * these steps.
 */
#include "host/facilities/journal/journal_records.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace veloran {
namespace {

// "session" is not among them, so the page cannot write a second opening record.
constexpr std::array<std::string_view, 8> kPageTypes{"devices", "action", "approval", "decision",
                                                     "mode",    "chat",   "link",     "relay"};

// Matches anywhere in the name and in any ASCII case: "accessToken" is lowered to "accesstoken"
// and found by "token", and so is "tokenCount".
bool credential_name(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const std::string_view word : {"token", "secret", "password", "verifier", "credential"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// Builds a filtered copy and leaves the argument as it was. Objects lose members by name, arrays
// keep their length and order, and other values are copied unchanged.
nlohmann::json without_credentials(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json kept = nlohmann::json::object();
    for (const auto& [name, member] : value.items()) {
      if (!credential_name(name)) kept[name] = without_credentials(member);
    }
    return kept;
  }
  if (value.is_array()) {
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& item : value) kept.push_back(without_credentials(item));
    return kept;
  }
  return value;
}

}  // namespace

Result<std::string> journal_line(const nlohmann::json& record, WallClock::time_point now) {
  if (!record.is_object()) return make_error("a journal record is an object");
  const auto type = record.find("type");
  // is_string comes before get, which would throw on a type that is a number or an object.
  if (type == record.end() || !type->is_string() ||
      std::find(kPageTypes.begin(), kPageTypes.end(), type->get<std::string>()) == kPageTypes.end()) {
    return make_error("a journal record has one of the known types");
  }
  nlohmann::json kept = without_credentials(record);
  // Set after the filtering, so it replaces a "t" the page sent.
  kept["t"] = rfc3339_millis(now);
  // Replaced, not kept as sent: a text the page cannot encode is not refused.
  std::string line = kept.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Counted in bytes of the finished text, after replacement and the time stamp; exactly 1048576
  // bytes still pass.
  if (line.size() > kJournalRecordLimit) return make_error("a journal record is at most 1 MiB");
  return line;
}

std::string session_line(const std::string& session_id, const std::string& bridge_url,
                         const std::string& account_id, const std::string& cockpit_version, uint64_t picture_cap,
                         WallClock::time_point now) {
  // A list of name and value pairs becomes a JSON object. With indent -1 it is dumped on one line,
  // and line feeds inside a text are escaped, so one record stays one line.
  return nlohmann::json{{"t", rfc3339_millis(now)},
                        {"type", "session"},
                        {"sessionId", session_id},
                        {"bridgeUrl", bridge_url},
                        {"cockpitVersion", cockpit_version},
                        {"accountId", account_id},
                        {"pictureCapBytes", picture_cap}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace veloran
