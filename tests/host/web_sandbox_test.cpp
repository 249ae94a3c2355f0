/*
 * Checks the reason given when the web process sandbox cannot start, and the log line that carries
 * it. The fixture makes a scratch folder per test and fills it with small scripts and plain files,
 * whose paths go into a SandboxTools. web_sandbox_obstacle then answers nullopt when nothing
 * stands in the way, or the text of the obstacle. No installed bwrap, session bus or X server is
 * needed.
 */
#include "host/shell/web_sandbox.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

// Stand-ins for bwrap and xdg-dbus-proxy in a scratch folder: each a shell
// script that behaves as the real program does in one kind of environment.
class WebSandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GErrorPtr error;
    // The template gives each test its own folder, so scripts and sockets of the same name do not
    // meet.
    GCharPtr dir(g_dir_make_tmp("veloran-sandbox-XXXXXX", out_ptr(error)));
    ASSERT_TRUE(dir) << (error ? error->message : "");
    dir_ = dir.get();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, before the script is made
    // executable and can be run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
};

TEST_F(WebSandboxTest, SaysWhyTheSandboxCannotStart) {
  const std::string works = script("bwrap-works", "exit 0");
  const std::string proxy = script("proxy", "exit 0");
  // Prints an empty line, the reason, then another line. The expected obstacle holds only the
  // reason, so blank lines are skipped and later ones dropped.
  const std::string refuses = script(
      "bwrap-refuses",
      "echo >&2\necho 'bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
      "non-privileged user namespaces.' >&2\necho 'second line' >&2\nexit 1");
  const std::string silent = script("bwrap-silent", "exit 1");
  const std::string missing = dir_ + "/nothing-here";
  script("bus socket", "");  // any file stands for a socket
  // D-Bus addresses escape a space as %20. The file on disk has a real space, so it is found only
  // if the path is decoded first.
  const std::string escaped_bus = dir_ + "/bus%20socket";
  // The guid after the comma is a separate key and must not be taken as part of the path.
  const std::string there = "unix:path=" + escaped_bus + ",guid=0123";
  const std::string gone = "unix:path=" + missing + ",guid=0123";
  // The socket file of a local display is X plus its number, so :7 has X7 here and :8 has none.
  script("X7", "");  // display :7's
  // Bus and display are left unset unless a case is about them. The X socket folder is the scratch
  // folder, so displays of the machine running the tests cannot change a result.
  auto tools = [&](const std::string& bwrap, const std::string& dbus_proxy,
                   std::optional<std::string> session_bus = std::nullopt,
                   std::optional<std::string> x11_display = std::nullopt) {
    SandboxTools made;
    made.bwrap = bwrap;
    made.dbus_proxy = dbus_proxy;
    made.session_bus = std::move(session_bus);
    made.x11_display = std::move(x11_display);
    made.x11_socket_folder = dir_;
    return made;
  };
  auto on_display = [&](const std::string& name) { return tools(works, proxy, std::nullopt, name); };

  struct Case {
    std::string name;
    SandboxTools tools;
    std::optional<std::string> obstacle;
  };
  const std::string no_socket = "the session bus socket " + missing + " is not there for the sandbox's bus proxy";
  // In the address list the first socket exists and the second does not, which is still an
  // obstacle. The case with a refusing bwrap and a missing bus socket expects the socket message,
  // which fixes the order of the checks. unix:7.0 means display 7, screen 0, and so looks for the
  // same X7 as :7.
  const std::vector<Case> cases = {
      {"bwrap makes its namespaces", tools(works, proxy), std::nullopt},
      {"no bwrap", tools(missing, proxy), missing + " is missing (Debian package bubblewrap)"},
      {"no proxy", tools(works, missing), missing + " is missing (Debian package xdg-dbus-proxy)"},
      {"bwrap refuses, with its reason",
       tools(refuses, proxy),
       "bwrap cannot set up its namespaces here: bwrap: No permissions to creating new namespace, likely because the "
       "kernel does not allow non-privileged user namespaces."},
      {"bwrap fails without a word", tools(silent, proxy),
       "bwrap cannot set up its namespaces here: no reason given"},
      {"the bus socket is there (its name escaped)", tools(works, proxy, there), std::nullopt},
      {"the bus socket is gone", tools(works, proxy, gone), no_socket},
      {"any entry of an address list with a socket that is gone", tools(works, proxy, there + ";" + gone), no_socket},
      {"an abstract socket or another transport is left to the proxy",
       tools(works, proxy, "unix:abstract=/tmp/dbus-x,guid=1;tcp:host=127.0.0.1,port=1"), std::nullopt},
      {"a missing bus socket is found before bwrap runs", tools(refuses, proxy, gone), no_socket},
      {"a local X display with its socket file", on_display(":7"), std::nullopt},
      {"a screen of it, named the long way", on_display("unix:7.0"), std::nullopt},
      {"a local X display without one", on_display(":8"),
       "the X display :8 has no socket file " + dir_ + "/X8"},
      {"an X display on another host", on_display("build-box:7"),
       "the X display build-box:7 is not a local one, and the web process has no network"},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure, since the compared texts alone may not tell which row
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web_sandbox_obstacle(c.tools), c.obstacle);
  }
}

// The reason goes between the parentheses unchanged, even when it has parentheses of its own.
TEST(WebSandbox, TheOffLineNamesTheReason) {
  EXPECT_EQ(sandbox_off_line("/usr/bin/bwrap is missing (Debian package bubblewrap)"),
            "[cockpit] web process sandbox: off (/usr/bin/bwrap is missing (Debian package bubblewrap))");
}

}  // namespace
}  // namespace veloran
