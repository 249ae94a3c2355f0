/*
 * Starts a program with its standard streams on pipes and turns its output and its end into events
 * on one channel. spawn_child creates the pipes and the process, then starts three detached
 * threads: one reader each for standard output and standard error, and one that waits for the
 * exit. They share the channel and a latch, which the readers count down and the waiter blocks on
 * before its final event. The process object is shared as well, and its mutex orders killing
 * against reaping.
 */
#include "host/daemon/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/base/stderr_writer.hpp"
#include "host/daemon/line_cutter.hpp"

extern char** environ;

namespace veloran {
namespace {

// Counts the pipe readers still running, so that the exit waiter can hold
// Terminated back until both have sent their last line.
class ReaderLatch {
 public:
  // The count must equal the number of read_lines threads sharing the latch, or wait() never
  // returns or returns early.
  explicit ReaderLatch(int readers) : remaining_(readers) {}
  void done() {
    std::lock_guard lock(mutex_);
    --remaining_;
    all_done_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    all_done_.wait(lock, [&] { return remaining_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_done_;
  int remaining_;
};

// Owns the descriptor and reads until end of file or an error. At end of file, whatever the cutter
// still holds goes out as a last line, unless it is empty.
void read_lines(UniqueFd fd, ChildEvent::Kind kind, ChildEventChannel::Sender sender,
                std::shared_ptr<ReaderLatch> latch) {
  LineCutter cutter;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sender.send({ChildEvent::Kind::Error, std::strerror(errno), {}, {}});
      break;
    }
    if (n == 0) {
      if (std::string last = cutter.finish(); !last.empty()) sender.send({kind, std::move(last), {}, {}});
      break;
    }
    for (std::string& line : cutter.feed({buffer, static_cast<size_t>(n)})) {
      sender.send({kind, std::move(line), {}, {}});
    }
  }
  // Both ways out of the loop reach this, after the last send; a reader that skipped it would hold
  // up the exit event forever.
  latch->done();
}

void wait_for_exit(std::shared_ptr<ChildProcess> process, ChildEventChannel::Sender sender,
                   std::shared_ptr<ReaderLatch> latch) {
  const Result<int> status = process->wait();
  // The child is already reaped here, but a descendant that inherited a pipe can keep it open and
  // so delay the event.
  latch->wait();
  if (!status) {
    sender.send({ChildEvent::Kind::Error, status.error().message, {}, {}});
    return;
  }
  ChildEvent event{ChildEvent::Kind::Terminated, {}, {}, {}};
  // The wait status is encoded: on Linux exit code 3 arrives as 768, and WEXITSTATUS gives back 3.
  if (WIFEXITED(*status)) event.exit_code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) event.signal = WTERMSIG(*status);
  // A process that ended on its own just before the owner's kill reached it
  // ended its own way, not by the kill.
  event.killed_by_owner = process->was_killed() && event.signal == SIGKILL;
  sender.send(std::move(event));
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs the host launches, where a stray write
  // end would hold off end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) return make_error(std::strerror(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The thread is detached, so the body must own all it uses. If no thread can be started, the host
// ends at once with status 101.
template <typename F>
void start_thread(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
  } catch (const std::system_error&) {
    write_stderr_line("[cockpit] failed to spawn thread");
    std::_Exit(101);
  }
}

}  // namespace

bool ChildProcess::kill() {
  std::lock_guard lock(mutex_);
  if (status_) return false;
  if (::kill(pid_, SIGKILL) != 0) return false;
  // An ended but unreaped process still accepts the signal, so this records that it was sent, not
  // that it caused the end.
  killed_ = true;
  return true;
}

bool ChildProcess::was_killed() const {
  std::lock_guard lock(mutex_);
  return killed_;
}

Result<int> ChildProcess::wait() {
  if (auto kept = status()) return *kept;
  // Wait without reaping, outside the lock (a kill may come meanwhile), and
  // only then reap under it: the pid stays this child's for as long as
  // kill() can see it unreaped.
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return make_error(std::strerror(errno));
  std::lock_guard lock(mutex_);
  int status = 0;
  do {
    // The child has already ended, so WNOHANG should find it at once and never blocks while the
    // lock is held.
    rc = ::waitpid(pid_, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return make_error(std::strerror(errno));
  if (rc == 0) return make_error("the process ended but could not be reaped");
  status_ = status;
  return status;
}

bool ChildProcess::reaped() const {
  std::lock_guard lock(mutex_);
  return status_.has_value();
}

std::optional<int> ChildProcess::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto in = make_pipe();
  if (!in) return in.error();
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write_end.get(), STDERR_FILENO);
  // The dup2 copies on 0 to 2 stay open across the exec; every higher descriptor is closed in the
  // child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with no blocked signals and default dispositions,
  // whatever the host's threads have set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string path = program.string();
  // The array only borrows its strings, so path and args must outlive the posix_spawn call. It
  // ends with a null pointer, as exec requires.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself; 2 gives "No such file or directory (os error 2)".
  if (rc != 0) return make_error(std::string(std::strerror(rc)) + " (os error " + std::to_string(rc) + ")");

  auto process = std::make_shared<ChildProcess>(pid);
  auto channel = std::make_shared<ChildEventChannel>();
  auto latch = std::make_shared<ReaderLatch>(2);
  const ChildEventChannel::Sender sender(channel);
  // The host must drop its copies of the child's ends: while it held a write end, that reader
  // would never see end of file and Terminated would never be sent.
  in->read_end.reset();
  out->write_end.reset();
  err->write_end.reset();

  start_thread([fd = std::move(out->read_end), sender, latch]() mutable {
    read_lines(std::move(fd), ChildEvent::Kind::Stdout, sender, latch);
  });
  start_thread([fd = std::move(err->read_end), sender, latch]() mutable {
    read_lines(std::move(fd), ChildEvent::Kind::Stderr, sender, latch);
  });
  start_thread([process, sender, latch] { wait_for_exit(process, sender, latch); });

  return SpawnedChild{ChildHandle{process, std::move(in->write_end)}, channel};
}

}  // namespace veloran
