#include "host/facilities/journal/journal_reader.hpp"

#include <cerrno>
#include <fstream>

#include "host/updater/os_error.hpp"

namespace veloran {

Result<JournalReading> read_journal(const std::string& path, const std::function<void(const nlohmann::json&)>& each) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return os_error(errno == 0 ? ENOENT : errno);
  JournalReading reading;
  std::string line;
  while (std::getline(file, line)) {
    // getline stops at the end of the file too: a line there without its
    // line feed was never finished.
    if (file.eof()) {
      reading.torn_tail = !line.empty();
      break;
    }
    auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_discarded() || !record.is_object()) {
      ++reading.unreadable;
      continue;
    }
    ++reading.records;
    each(record);
  }
  return reading;
}

}  // namespace veloran
