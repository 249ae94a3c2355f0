/*
 * Turns one recorded session into an HTML page and a file of JSON lines in a single pass over its
 * journal. Each record goes to the report first and then to the second file, while the report
 * fetches its pictures from the same session folder through a callback. One outcome covers
 * opening, reading and writing.
 */
#include "host/facilities/journal/journal_export.hpp"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/facilities/journal/journal_reader.hpp"
#include "host/facilities/journal/journal_report.hpp"

namespace veloran {

using Json = nlohmann::json;

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

Exported export_session(const std::string& folder, const std::string& base,
                        const std::function<void(size_t)>& progress) {
  Exported exported{{}, base + ".html", base + ".jsonl"};
  std::ofstream html(exported.html, std::ios::binary | std::ios::trunc);
  std::ofstream jsonl(exported.jsonl, std::ios::binary | std::ios::trunc);
  if (!html || !jsonl) {
    exported.outcome = make_error("the export could not be written next to " + base);
    return exported;
  }
  ReportWriter report(html, [&](const std::string& name) { return read_file(folder + "/" + name); });
  report.begin("Veloran session " + std::filesystem::path(folder).filename().string());
  size_t done = 0;
  auto read = read_journal(folder + "/journal.jsonl", [&](const Json& record) {
    report.record(record);
    jsonl << record.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    // With 2500 records this reports 1000 and 2000; the last 500 are not announced.
    if (++done % kExportProgressEvery == 0) progress(done);
  });
  report.end();
  // Flushed before the streams are checked, so that a write error still waiting in a buffer shows
  // in their state.
  html.flush();
  jsonl.flush();
  if (!read) {
    exported.outcome = read.error();
  } else if (!html || !jsonl) {
    exported.outcome = make_error("the export could not be written next to " + base);
  }
  return exported;
}

}  // namespace veloran
