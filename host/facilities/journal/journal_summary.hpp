#pragma once
// What the settings panel lists of a recorded session, gathered in one pass
// over its journal.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace veloran {

struct SessionSummary {
  std::string session_id;
  // The first and the last record's times ("2027-01-04T21:30:00.123Z").
  std::string started;
  std::string ended;
  // Devices seen in any device list of the session.
  size_t devices = 0;
  size_t actions = 0;
  size_t decisions = 0;
};

class SessionSummarizer {
 public:
  void add(const nlohmann::json& record);
  SessionSummary summary() const;

 private:
  SessionSummary summary_;
  std::set<std::string> devices_;
};

}  // namespace veloran
