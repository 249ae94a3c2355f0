#include "host/daemon/daemon_supervisor.hpp"

#include <cstdlib>
#include <cstring>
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
  DaemonRelay relay;
  while (auto event = events->receive()) {
    if (auto text = relay.text_for(*event)) write_stderr(*text);
  }
}

// How the daemon ended, unless the host's own kill at exit ended it: the
// bridge drops either way, and this line is what says why.
std::optional<std::string> daemon_end_text(const ChildEvent& event) {
  if (event.killed_by_owner) return std::nullopt;
  if (event.exit_code) return "[cockpit] daemon exited with status " + std::to_string(*event.exit_code) + "\n";
  if (event.signal) {
    const char* name = sigabbrev_np(*event.signal);
    return "[cockpit] daemon exited on signal " + std::to_string(*event.signal) +
           (name ? " (SIG" + std::string(name) + ")" : std::string()) + "\n";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> DaemonRelay::text_for(const ChildEvent& event) {
  std::optional<std::string> text;
  switch (event.kind) {
    case ChildEvent::Kind::Stderr:
      // Relayed as it came, a carriage return of a progress counter too.
      open_line_ = !event.data.ends_with('\n');
      return "[daemon] " + utf8_lossy(event.data);
    case ChildEvent::Kind::Error:
      text = "[daemon] error: " + event.data + "\n";
      break;
    case ChildEvent::Kind::Terminated:
      text = daemon_end_text(event);
      break;
    case ChildEvent::Kind::Stdout:
      break;
  }
  if (text && open_line_) {
    // Appended, not inserted: GCC 12 at -O3 wrongly flags an insert at the
    // front as an overlapping copy.
    std::string on_new_line = "\n";
    on_new_line += *text;
    text = std::move(on_new_line);
    open_line_ = false;
  }
  return text;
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
