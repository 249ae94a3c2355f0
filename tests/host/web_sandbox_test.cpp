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
    GCharPtr dir(g_dir_make_tmp("veloran-sandbox-XXXXXX", out_ptr(error)));
    ASSERT_TRUE(dir) << (error ? error->message : "");
    dir_ = dir.get();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  std::string dir_;
};

TEST_F(WebSandboxTest, SaysWhyTheSandboxCannotStart) {
  const std::string works = script("bwrap-works", "exit 0");
  const std::string proxy = script("proxy", "exit 0");
  const std::string refuses = script(
      "bwrap-refuses",
      "echo >&2\necho 'bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
      "non-privileged user namespaces.' >&2\necho 'second line' >&2\nexit 1");
  const std::string silent = script("bwrap-silent", "exit 1");
  const std::string missing = dir_ + "/nothing-here";
  const std::string bus = script("bus socket", "");  // any file stands for the socket
  const std::string escaped_bus = dir_ + "/bus%20socket";
  const std::string there = "unix:path=" + escaped_bus + ",guid=0123";
  const std::string gone = "unix:path=" + missing + ",guid=0123";

  struct Case {
    std::string name;
    SandboxTools tools;
    std::optional<std::string> obstacle;
  };
  const std::string no_socket = "the session bus socket " + missing + " is not there for the sandbox's bus proxy";
  const std::vector<Case> cases = {
      {"bwrap makes its namespaces", {works, proxy, std::nullopt}, std::nullopt},
      {"no bwrap", {missing, proxy, std::nullopt}, missing + " is missing (Debian package bubblewrap)"},
      {"no proxy", {works, missing, std::nullopt}, missing + " is missing (Debian package xdg-dbus-proxy)"},
      {"bwrap refuses, with its reason",
       {refuses, proxy, std::nullopt},
       "bwrap cannot set up its namespaces here: bwrap: No permissions to creating new namespace, likely because the "
       "kernel does not allow non-privileged user namespaces."},
      {"bwrap fails without a word", {silent, proxy, std::nullopt},
       "bwrap cannot set up its namespaces here: no reason given"},
      {"the bus socket is there (its name escaped)", {works, proxy, there}, std::nullopt},
      {"the bus socket is gone", {works, proxy, gone}, no_socket},
      {"any entry of an address list with a socket that is gone", {works, proxy, there + ";" + gone}, no_socket},
      {"an abstract socket or another transport is left to the proxy",
       {works, proxy, "unix:abstract=/tmp/dbus-x,guid=1;tcp:host=127.0.0.1,port=1"}, std::nullopt},
      {"a missing bus socket is found before bwrap runs", {refuses, proxy, gone}, no_socket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web_sandbox_obstacle(c.tools), c.obstacle);
  }
}

TEST(WebSandbox, TheOffLineNamesTheReason) {
  EXPECT_EQ(sandbox_off_line("/usr/bin/bwrap is missing (Debian package bubblewrap)"),
            "[cockpit] web process sandbox: off (/usr/bin/bwrap is missing (Debian package bubblewrap))");
}

}  // namespace
}  // namespace veloran
