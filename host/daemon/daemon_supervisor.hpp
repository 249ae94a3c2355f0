#pragma once
// Launches the agent daemon beside the executable, relays its standard
// error, says how it ended when it ends on its own, and kills it at exit.
// The daemon is never relaunched.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "host/base/result.hpp"
#include "host/daemon/child_process.hpp"

namespace veloran {

inline constexpr const char* kDaemonBridgePort = "7878";

// The host's one piece of state of its own: the running daemon's handle,
// empty until it is launched and again after exit.
struct DaemonChild {
  std::mutex mutex;
  std::optional<ChildHandle> child;
};

// What the event task writes to standard error, event by event: the
// daemon's own lines as they are, read errors, and one line when the daemon
// ends other than by the host's kill at exit. The host's own lines start on
// a line of their own, also after a daemon line that had no line feed.
class DaemonRelay {
 public:
  std::optional<std::string> text_for(const ChildEvent& event);

 private:
  bool open_line_ = false;  // the last relayed line had no line feed
};

// Resolves the sidecar beside `executable`, launches it with the bridge port
// and the parent watchdog, stores its handle and starts the event task.
// Failures are written to standard error; the host runs on without a daemon.
void spawn_daemon(const Result<std::filesystem::path>& executable, DaemonChild& state);

// The exit handling: takes the record out and kills the process unless it
// has already been reaped.
void kill_daemon(DaemonChild& state);

}  // namespace veloran
