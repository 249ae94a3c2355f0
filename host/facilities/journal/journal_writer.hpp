#pragma once
// The journal of one session: journal.jsonl in the session's folder, one
// JSON record a line, appended in order by a thread of its own so that no
// write ever waits on the main thread. Records are on disk within a second;
// a durable one (a decision) is written and synced, with everything before
// it, before its caller hears so. The first failure (the disk full) stops
// the journal: nothing more is written, and a torn last line is what a
// reader skips.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/base/result.hpp"
#include "host/base/unique_fd.hpp"

namespace veloran {

using JournalClock = std::chrono::steady_clock;

// Records wait at most this long before they are written.
inline constexpr auto kJournalBatchDelay = std::chrono::seconds(1);

// Whether the records waiting are to be written now: a durable one waits,
// or the oldest has waited a batch delay.
bool journal_batch_due(std::optional<JournalClock::time_point> oldest_waiting, bool durable_waiting,
                       JournalClock::time_point now);

class JournalWriter {
 public:
  using Done = std::function<void(Result<void>)>;

  // Makes `root` (and the folders above it) and the session's folder in it
  // (each of these two 0700, neither a link) and opens the folder's
  // journal.jsonl (0600) for appending.
  static Result<std::unique_ptr<JournalWriter>> open(const std::string& root, const std::string& folder_name);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  const std::string& folder() const { return folder_; }

  // One record (a JSON text without line feeds).
  void append(std::string record);
  // One record that is on disk, with everything before it, before `done`
  // hears ok; `done` runs on the journal's thread.
  void append_durable(std::string record, Done done);
  // The same for a record that the journal's thread makes when its turn
  // comes (a decision whose picture it stores first), so that nothing slow
  // runs on the caller's thread and the order stays the order of the calls.
  void append_durable_made(std::function<std::string()> make, Done done);
  // The failure that stopped the journal, if one did.
  std::optional<Error> failure() const;

 private:
  JournalWriter(std::string folder, UniqueFd file);
  void run();
  // Writes and syncs `batch`; the first failure stops the journal.
  Result<void> write(const std::string& batch);

  std::string folder_;
  UniqueFd file_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  struct Waiting {
    std::string record;
    std::function<std::string()> make;
  };
  void queue(Waiting waiting, Done durable);

  std::vector<Waiting> waiting_;
  std::optional<JournalClock::time_point> oldest_waiting_;
  std::vector<Done> durable_waiting_;
  std::optional<Error> failure_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace veloran
