/*
 * Finds out whether bubblewrap can isolate the web process on this machine and, if not, puts the
 * reason into words. Constructing a SandboxTrial starts a short bwrap run in the background with
 * its stderr on a pipe; obstacle() first makes quick file checks on the given tools and sockets,
 * then waits for that run. The result is kept in the object, so the child is read and reaped once,
 * by obstacle() or else by the destructor.
 */
#include "host/shell/web_sandbox.hpp"

#include <errno.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

// The first non-empty line of `text`, which is where bwrap says what failed.
std::string first_line(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (!line.empty()) return std::string(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

// A D-Bus address value with its %XX escapes undone.
std::string unescape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // Two hex digits must follow, so a malformed or cut-off escape is copied as it stands. For %2F
    // the digits give 2 * 16 + 15 = 47, a slash.
    if (value[i] == '%' && i + 2 < value.size() && g_ascii_isxdigit(value[i + 1]) && g_ascii_isxdigit(value[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(value[i + 1]) * 16 + g_ascii_xdigit_value(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// The first socket file that a unix:path= entry of `address` names and that
// does not exist.
std::optional<std::string> missing_bus_socket(std::string_view address) {
  while (!address.empty()) {
    const size_t end = address.find(';');
    const std::string_view entry = address.substr(0, end);
    if (entry.starts_with("unix:")) {
      std::string_view keys = entry.substr(5);
      while (!keys.empty()) {
        const size_t comma = keys.find(',');
        const std::string_view pair = keys.substr(0, comma);
        // Other keys, such as abstract= or guid=, name no file to look for and are passed over.
        if (pair.starts_with("path=")) {
          std::string path = unescape(pair.substr(5));
          if (access(path.c_str(), F_OK) != 0) return path;
        }
        if (comma == std::string_view::npos) break;
        keys.remove_prefix(comma + 1);
      }
    }
    if (end == std::string_view::npos) break;
    address.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// Why the web process could not reach the X display `name` from the sandbox,
// or nullopt when its socket file is there.
std::optional<std::string> unreachable_display(std::string_view name, const std::string& socket_folder) {
  const size_t colon = name.rfind(':');
  const std::string_view host = colon == std::string_view::npos ? name : name.substr(0, colon);
  // A name without a colon is refused here as well, since it gives no display number.
  if (colon == std::string_view::npos || !(host.empty() || host == "unix")) {
    return "the X display " + std::string(name) + " is not a local one, and the web process has no network";
  }
  std::string_view number = name.substr(colon + 1);
  // Cuts off the screen: :0.1 has an empty host and the number 0, so the file looked for is X0 in
  // the socket folder.
  number = number.substr(0, number.find('.'));
  const std::string socket = socket_folder + "/X" + std::string(number);
  if (number.empty() || access(socket.c_str(), F_OK) != 0) {
    return "the X display " + std::string(name) + " has no socket file " + socket;
  }
  return std::nullopt;
}

// What is missing for the sandbox before bwrap is even tried.
std::optional<std::string> missing_part(const SandboxTools& tools) {
  if (access(tools.bwrap.c_str(), X_OK) != 0) return tools.bwrap + " is missing (Debian package bubblewrap)";
  if (access(tools.dbus_proxy.c_str(), X_OK) != 0) {
    return tools.dbus_proxy + " is missing (Debian package xdg-dbus-proxy)";
  }
  if (tools.session_bus) {
    if (auto socket = missing_bus_socket(*tools.session_bus)) {
      return "the session bus socket " + *socket + " is not there for the sandbox's bus proxy";
    }
  }
  if (tools.x11_display) return unreachable_display(*tools.x11_display, tools.x11_socket_folder);
  return std::nullopt;
}

}  // namespace

SandboxTrial::SandboxTrial(std::string bwrap) : bwrap_(std::move(bwrap)) {
  if (access(bwrap_.c_str(), X_OK) != 0) return;  // obstacle() says so
  // The namespaces WebKit asks for its web process; a container without
  // user namespaces, or root without CAP_SYS_ADMIN, fails here.
  const char* argv[] = {bwrap_.c_str(), "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                        "--proc", "/proc", "--dev", "/dev", "true", nullptr};
  GErrorPtr error;
  GPid pid = 0;
  // DO_NOT_REAP_CHILD keeps the run a direct child, which the waitpid in trial_answer() needs. The
  // call returns without waiting for bwrap to finish.
  if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
                                nullptr, nullptr, &pid, nullptr, nullptr, &stderr_fd_, out_ptr(error))) {
    answer_ = bwrap_ + " cannot be started: " + (error ? error->message : "unknown error");
    answered_ = true;
    return;
  }
  pid_ = pid;
}

// If obstacle() returned early over a missing part, or was never called, the child is still
// unreaped and its pipe open. This hears it out, so it may block until the run ends.
SandboxTrial::~SandboxTrial() { (void)trial_answer(); }

std::optional<std::string> SandboxTrial::obstacle(const SandboxTools& tools) {
  if (auto missing = missing_part(tools)) return missing;
  return trial_answer();
}

std::optional<std::string> SandboxTrial::trial_answer() {
  if (answered_) return answer_;
  answered_ = true;
  // A failed spawn has already set answered_, so a pid of 0 here means that the constructor found
  // no executable to start.
  if (pid_ == 0) return answer_ = bwrap_ + " is missing (Debian package bubblewrap)";
  std::string said;
  char buffer[4096];
  // Reads to the end of the pipe before waitpid: a child with more to say than the pipe holds
  // would block on its write, and waiting for its exit first would then never end.
  for (ssize_t n; (n = read(stderr_fd_, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    // Past the cap the output is still read but dropped, which bounds the memory without stalling
    // the child.
    if (said.size() < 65536) said.append(buffer, static_cast<size_t>(n));
  }
  close(stderr_fd_);
  stderr_fd_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid_);
  // Succeeds just for exit status 0; another status or a death by signal goes on to the message
  // from stderr.
  if (g_spawn_check_wait_status(status, nullptr)) return answer_ = std::nullopt;
  const std::string line = first_line(said);
  answer_ = "bwrap cannot set up its namespaces here: " + (line.empty() ? "no reason given" : line);
  return answer_;
}

std::optional<std::string> web_sandbox_obstacle(const SandboxTools& tools) {
  // The temporary trial dies at the end of this statement, so its child is reaped before the
  // caller has the answer.
  return SandboxTrial(tools.bwrap).obstacle(tools);
}

std::string sandbox_off_line(const std::string& reason) {
  return "[cockpit] web process sandbox: off (" + reason + ")";
}

}  // namespace veloran
