#include <gtest/gtest.h>

#include <string>

#include "config/app_config.hpp"

namespace veloran {
namespace {

// The version is written once, in the CMake project; the host reports it as
// text (to the page, in the user agent, to the updater) and as numbers (to a
// WebDriver session), and both must be that one.
TEST(AppVersion, IsTheBuildsProjectVersionInEveryForm) {
  const Identity identity = make_app_config().identity;
  EXPECT_EQ(identity.version, VELORAN_PROJECT_VERSION);
  const VersionNumbers& n = identity.version_numbers;
  EXPECT_EQ(std::to_string(n.major) + "." + std::to_string(n.minor) + "." + std::to_string(n.patch),
            VELORAN_PROJECT_VERSION);
}

}  // namespace
}  // namespace veloran
