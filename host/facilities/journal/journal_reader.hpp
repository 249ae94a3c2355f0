#pragma once
// Reading a session's journal back, one record at a time, so that a large
// session never has to be held whole. A last line without its line feed is
// what a crash or a full disk left half written: it is skipped, and so is
// any line that is not a JSON object; everything else is kept.

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "host/base/result.hpp"

namespace veloran {

struct JournalReading {
  size_t records = 0;
  // A last line cut short.
  bool torn_tail = false;
  // Whole lines that were not records.
  size_t unreadable = 0;
};

Result<JournalReading> read_journal(const std::string& path, const std::function<void(const nlohmann::json&)>& each);

}  // namespace veloran
