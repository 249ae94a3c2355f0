/*
 * Launches the daemon, passes its standard error on to the host's, and kills it on request.
 * spawn_daemon leaves the child's handle in DaemonChild, where kill_daemon later takes it under
 * the same mutex, while a detached thread drains the events.
 */
#include "host/daemon/daemon_supervisor.hpp"

#include <cstdlib>
#include <thread>

#include "host/base/stderr_writer.hpp"
#include "host/base/utf8_lossy.hpp"
#include "host/daemon/sidecar_path.hpp"

namespace veloran {
namespace {

// Drains the child's events until the child has ended and both pipes are
// closed. Standard output is read and dropped so the daemon never blocks on
// a full pipe.
void run_event_task(std::shared_ptr<ChildEventChannel> events) {
  while (auto event = events->receive()) {
    if (auto text = daemon_event_text(*event)) write_stderr(*text);
  }
}

}  // namespace

std::optional<std::string> daemon_event_text(const ChildEvent& event) {
  switch (event.kind) {
    case ChildEvent::Kind::Stderr:
      // The daemon may write any bytes, so they are made valid UTF-8 first. No line feed is added
      // here, unlike for errors.
      return "[daemon] " + utf8_lossy(event.data);
    case ChildEvent::Kind::Error:
      return "[daemon] error: " + event.data + "\n";
    case ChildEvent::Kind::Stdout:
    case ChildEvent::Kind::Terminated:
      return std::nullopt;
  }
  return std::nullopt;
}

void spawn_daemon(const Result<std::filesystem::path>& executable, DaemonChild& state) {
  // A failed executable lookup is passed along, so both failures share one message and leave state
  // untouched.
  Result<std::filesystem::path> path = executable ? sidecar_path(*executable) : executable;
  if (!path) {
    write_stderr_line("[cockpit] daemon sidecar unavailable (" + path.error().message + "); expecting `pnpm daemon`");
    return;
  }
  auto spawned = spawn_child(*path, {"--bridge-port", kDaemonBridgePort, "--parent-watchdog"});
  if (!spawned) {
    write_stderr_line("[cockpit] failed to spawn daemon sidecar: " + spawned.error().message);
    return;
  }
  {
    std::lock_guard lock(state.mutex);
    state.child = std::move(spawned->handle);
  }
  try {
    std::thread(run_event_task, std::move(spawned->events)).detach();
  } catch (const std::system_error&) {
    write_stderr_line("[cockpit] failed to spawn thread");
    std::_Exit(101);
  }
}

void kill_daemon(DaemonChild& state) {
  std::lock_guard lock(state.mutex);
  std::optional<ChildHandle> child;
  // Emptying the state makes a second call do nothing. The process is only signalled here; reaping
  // stays with the exit waiter.
  child.swap(state.child);
  if (child) child->process->kill();
}

}  // namespace veloran
