/*
 * Checks how the daemon's path is derived from the path of the running executable. The derivation
 * is tested on plain strings, so the paths need not exist, and the lookup of the real executable
 * is tested apart from it.
 */
#include "host/daemon/sidecar_path.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

TEST(SidecarPath, LivesBesideTheExecutable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/veloran/veloran-cockpit", "/opt/veloran/veloran-daemon"},
      {"/usr/bin/veloran-cockpit", "/usr/bin/veloran-daemon"},
      // A build's deps folder counts as its parent.
      {"/src/target/debug/deps/veloran-cockpit-1a2b", "/src/target/debug/veloran-daemon"},
      // Only the last component is compared.
      {"/deps/bin/veloran-cockpit", "/deps/bin/veloran-daemon"},
      {"/veloran-cockpit", "/veloran-daemon"},
  };
  for (const auto& [exe, expected] : cases) {
    auto path = sidecar_path(exe);
    ASSERT_TRUE(path.ok()) << exe;
    EXPECT_EQ(path->string(), expected);
  }
}

TEST(SidecarPath, AnExecutableWithoutParentHasNoSidecar) {
  // A bare name has an empty parent, whereas std::filesystem gives `/` as the parent of `/`, so
  // testing for an empty parent alone would miss the second case.
  for (const char* exe : {"veloran-cockpit", "/"}) {
    auto path = sidecar_path(exe);
    ASSERT_FALSE(path.ok()) << exe;
    EXPECT_EQ(path.error().message, "current executable path has no parent");
  }
}

TEST(SidecarPath, CurrentExecutableIsAbsolute) {
  auto exe = current_executable_path();
  ASSERT_TRUE(exe.ok());
  EXPECT_TRUE(exe->is_absolute());
  // Ties the test to the name of its own binary: renaming the `host_tests` target breaks it.
  EXPECT_EQ(exe->filename(), "host_tests");
}

}  // namespace
}  // namespace veloran
