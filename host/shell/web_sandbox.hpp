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
// names them by these absolute paths), and the session bus, whose socket
// WebKit's bus proxy takes into the sandbox.
struct SandboxTools {
  std::string bwrap = "/usr/bin/bwrap";
  std::string dbus_proxy = "/usr/bin/xdg-dbus-proxy";
  std::optional<std::string> session_bus;  // DBUS_SESSION_BUS_ADDRESS, if set
};

// Why the sandbox cannot start here, or nullopt when it can: a missing
// program, bwrap failing to make the namespaces the web process gets, or a
// session bus socket that is not there (WebKit ends the whole program when
// its bus proxy cannot start).
std::optional<std::string> web_sandbox_obstacle(const SandboxTools& tools);

// "[cockpit] web process sandbox: off (<reason>)".
std::string sandbox_off_line(const std::string& reason);

}  // namespace veloran
