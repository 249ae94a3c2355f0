#pragma once
// A child process with its three standard streams piped to the host. Two
// reader threads cut standard output and standard error into lines and an
// exit waiter reports the end; all three send into one channel, and
// Terminated always comes after the readers' last lines.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/base/unique_fd.hpp"
#include "host/daemon/event_channel.hpp"

namespace veloran {

struct ChildEvent {
  enum class Kind { Stderr, Stdout, Error, Terminated };
  Kind kind;
  std::string data;               // a line (Stderr, Stdout) or a text (Error)
  std::optional<int> exit_code;   // Terminated
  std::optional<int> signal;      // Terminated
  bool killed_by_owner = false;   // Terminated: the owner's kill() ended it
};

using ChildEventChannel = OneSlotChannel<ChildEvent>;

// The process, shared between its owner (to kill it) and the exit waiter
// (which reaps it). Killing and reaping take the same lock, and a reaped
// process is never signalled, so a kill can't hit a recycled pid.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid() const { return pid_; }

  // SIGKILL unless the process has already been reaped; the result is
  // whether a signal was sent.
  bool kill();
  // Whether kill() sent its signal before the process was reaped.
  bool was_killed() const;
  // Waits until the process has ended, then reaps it under the lock and
  // keeps its wait status, which is also the result. The error is the
  // system's text. Meant for the one exit waiter; once reaped it returns the
  // kept status.
  Result<int> wait();
  bool reaped() const;
  // The wait status (as from waitpid) once reaped.
  std::optional<int> status() const;

 private:
  pid_t pid_;
  mutable std::mutex mutex_;
  std::optional<int> status_;
  bool killed_ = false;
};

// The host's record of a launched child: the process and the write end of
// its standard input. Dropping it closes that pipe but sends no signal.
struct ChildHandle {
  std::shared_ptr<ChildProcess> process;
  UniqueFd stdin_pipe;
};

struct SpawnedChild {
  ChildHandle handle;
  std::shared_ptr<ChildEventChannel> events;
};

// Launches `program` with `args`, the environment and working directory of
// the host, and starts the readers and the waiter. The error is the
// system's text.
Result<SpawnedChild> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace veloran
