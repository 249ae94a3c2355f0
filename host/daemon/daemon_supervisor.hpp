#pragma once
// Launches the agent daemon beside the executable, relays its standard
// error, and kills it at exit. The daemon is never relaunched.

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

// What the event task writes to standard error for one event, if anything.
std::optional<std::string> daemon_event_text(const ChildEvent& event);

// Resolves the sidecar beside `executable`, launches it with the bridge port
// and the parent watchdog, stores its handle and starts the event task.
// Failures are written to standard error; the host runs on without a daemon.
void spawn_daemon(const Result<std::filesystem::path>& executable, DaemonChild& state);

// The exit handling: takes the record out and kills the process unless it
// has already been reaped.
void kill_daemon(DaemonChild& state);

}  // namespace veloran
