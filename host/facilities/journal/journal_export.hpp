#pragma once
// Exporting a recorded session: the report for people (NAME.html) and the
// records for programs (NAME.jsonl), side by side, written while the journal
// is read once, one record at a time, so that a session of any size never
// has to be held whole.

#include <functional>
#include <optional>
#include <string>

#include "host/base/result.hpp"

namespace veloran {

// The export tells how far it has come every this many records.
inline constexpr size_t kExportProgressEvery = 1000;

struct Exported {
  Result<void> outcome;
  std::string html;
  std::string jsonl;
};

// Exports the session in `folder` to `base`.html and `base`.jsonl;
// `progress` hears the records done so far.
Exported export_session(const std::string& folder, const std::string& base,
                        const std::function<void(size_t)>& progress);

// A file's bytes, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);

}  // namespace veloran
