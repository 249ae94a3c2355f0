#pragma once
// Whether WebKit's bubblewrap sandbox can hold the page's web process here.
// The web process decodes pictures the daemon sends and holds the session's
// tokens, so it runs sandboxed wherever bwrap can set up its namespaces; a
// container without that right gets the web process unsandboxed, and a
// start-up line that says so.

#include <optional>
#include <string>

namespace veloran {

// What the sandbox depends on: the programs WebKit runs to make it (it
// names them by these absolute paths), the session bus, whose socket
// WebKit's bus proxy takes into the sandbox, and on X11 the display's socket
// file (the web process has no network there, so neither a display on
// another host nor the abstract socket a local one also listens on).
struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  std::optional<std::string> session_bus;  // DBUS_SESSION_BUS_ADDRESS, if set
  std::optional<std::string> x11_display;  // the X display's name, when the window is on X11
  std::string x11_socket_folder = "/tmp/.X11-unix";
};

// Why the sandbox cannot start here, or nullopt when it can: a missing
// program, bwrap failing to make the namespaces the web process gets, a
// session bus socket that is not there, or an X display the web process
// could not reach. (A web process that cannot start or cannot reach the
// display ends the whole program.)
std::optional<std::string> web_sandbox_obstacle(const SandboxTools& tools);

// The same answer in two steps: the trial run of `bwrap` starts with the
// object (the process can start it before GTK, which then starts beside
// it), and obstacle() adds the checks that need the display and hears it.
class SandboxTrial {
 public:
  explicit SandboxTrial(std::string bwrap);
  SandboxTrial(const SandboxTrial&) = delete;
  SandboxTrial& operator=(const SandboxTrial&) = delete;
  ~SandboxTrial();

  // Waits for the trial run when it still runs.
  std::optional<std::string> obstacle(const SandboxTools& tools);

 private:
  // The trial run's own answer, heard once.
  std::optional<std::string> trial_answer();

  std::string bwrap_;
  std::optional<std::string> answer_;
  bool answered_ = false;
  int pid_ = 0;
  int stderr_fd_ = -1;
};

// "[cockpit] web process sandbox: off (<reason>)".
std::string sandbox_off_line(const std::string& reason);

}  // namespace veloran
