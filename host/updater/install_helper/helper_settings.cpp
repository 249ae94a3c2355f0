/*
 * Supplies the install helper's key, tool paths and copy folders from one of two bodies picked at
 * compile time, the test one reading its paths from the environment.
 */
#include "host/updater/install_helper/helper_settings.hpp"

#ifdef VELORAN_INSTALL_HELPER_FOR_TESTS
#include <cstdlib>
#else
#include "build_settings.hpp"
#endif

namespace veloran::install_helper {

#ifdef VELORAN_INSTALL_HELPER_FOR_TESTS

HelperSettings helper_settings() {
  // The helper's run calls this before clearenv(); after it, both variables would read as unset.
  const char* tools = std::getenv("VELORAN_HELPER_TOOLS");
  const char* copies = std::getenv("VELORAN_HELPER_COPIES");
  // An unset variable gives "/nonexistent/dpkg", never a tool of the system.
  const std::string tool_dir = tools ? tools : "/nonexistent";
  return {.public_key = VELORAN_INSTALL_HELPER_TEST_KEY,
          .dpkg = tool_dir + "/dpkg",
          .rpm = tool_dir + "/rpm",
          .copy_parents = {copies ? copies : "/nonexistent"}};
}

#else

HelperSettings helper_settings() {
  return {.public_key = build_settings::kUpdatePublicKey,
          .dpkg = "/usr/bin/dpkg",
          .rpm = "/usr/bin/rpm",
          .copy_parents = {"/var/tmp", "/tmp"}};
}

#endif

}  // namespace veloran::install_helper
