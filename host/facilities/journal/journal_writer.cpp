#include "host/facilities/journal/journal_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <filesystem>

#include "host/updater/os_error.hpp"

namespace veloran {
namespace {

// A folder of this user's that only this user may enter: made if missing;
// a link or another's folder is refused.
Result<void> private_folder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  UniqueFd folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return os_error(errno);
  struct stat info {};
  if (fstat(folder.get(), &info) != 0) return os_error(errno);
  if (info.st_uid != geteuid()) return make_error(path + " belongs to another user");
  if ((info.st_mode & 0777) != 0700 && fchmod(folder.get(), 0700) != 0) return os_error(errno);
  return {};
}

Result<void> write_all(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    written += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

bool journal_batch_due(std::optional<JournalClock::time_point> oldest_waiting, bool durable_waiting,
                       JournalClock::time_point now) {
  return durable_waiting || (oldest_waiting && now - *oldest_waiting >= kJournalBatchDelay);
}

Result<std::unique_ptr<JournalWriter>> JournalWriter::open(const std::string& root, const std::string& folder_name) {
  // The folders above the root (the application's data folder) are made as
  // the desktop makes them; the root and what is in it are checked below.
  const std::string parent = std::filesystem::path(root).parent_path().string();
  if (!parent.empty() && g_mkdir_with_parents(parent.c_str(), 0700) != 0) return os_error(errno);
  if (auto made = private_folder(root); !made) return made.error();
  const std::string folder = root + "/" + folder_name;
  if (auto made = private_folder(folder); !made) return made.error();
  UniqueFd file(::open((folder + "/journal.jsonl").c_str(),
                       O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return os_error(errno);
  if (fchmod(file.get(), 0600) != 0) return os_error(errno);
  return std::unique_ptr<JournalWriter>(new JournalWriter(folder, std::move(file)));
}

JournalWriter::JournalWriter(std::string folder, UniqueFd file)
    : folder_(std::move(folder)), file_(std::move(file)), thread_([this] { run(); }) {}

JournalWriter::~JournalWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void JournalWriter::append(std::string record) { queue({std::move(record), {}}, nullptr); }

void JournalWriter::append_durable(std::string record, Done done) { queue({std::move(record), {}}, std::move(done)); }

void JournalWriter::append_durable_made(std::function<std::string()> make, Done done) {
  queue({{}, std::move(make)}, std::move(done));
}

void JournalWriter::queue(Waiting waiting, Done durable) {
  std::optional<Error> failed;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    failed = failure_;
    if (!failed) {
      waiting_.push_back(std::move(waiting));
      // The thread learns of the first record waiting (its batch delay
      // starts now) and of every durable one; later plain ones it finds
      // when the delay is over.
      wake = !oldest_waiting_ || durable;
      if (!oldest_waiting_) oldest_waiting_ = JournalClock::now();
      if (durable) durable_waiting_.push_back(std::move(durable));
    }
  }
  if (failed) {
    if (durable) durable(*failed);
    return;
  }
  if (wake) wake_.notify_one();
}

std::optional<Error> JournalWriter::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void JournalWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    const bool due = journal_batch_due(oldest_waiting_, !durable_waiting_.empty(), JournalClock::now());
    if (!due && !(stopping_ && oldest_waiting_)) {
      if (stopping_) return;
      if (oldest_waiting_) {
        wake_.wait_until(lock, *oldest_waiting_ + kJournalBatchDelay);
      } else {
        wake_.wait(lock);
      }
      continue;
    }
    std::vector<Waiting> items = std::exchange(waiting_, {});
    std::vector<Done> durable = std::exchange(durable_waiting_, {});
    oldest_waiting_.reset();
    lock.unlock();
    std::string batch;
    for (auto& item : items) {
      batch += item.make ? item.make() : item.record;
      batch += '\n';
    }
    const Result<void> written = write(batch);
    if (!written) {
      // Stopped before anyone hears of it; what came in meanwhile is not
      // written either, and its callers hear why too.
      lock.lock();
      failure_ = written.error();
      waiting_.clear();
      oldest_waiting_.reset();
      for (auto& done : std::exchange(durable_waiting_, {})) durable.push_back(std::move(done));
      lock.unlock();
    }
    for (auto& done : durable) done(written);
    lock.lock();
  }
}

Result<void> JournalWriter::write(const std::string& batch) {
  if (auto written = write_all(file_.get(), batch); !written) return written;
  if (fdatasync(file_.get()) != 0) return os_error(errno);
  return {};
}

}  // namespace veloran
