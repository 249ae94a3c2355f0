#pragma once
// Runs dpkg or rpm as the helper's last step.

#include <string>
#include <vector>

namespace veloran::install_helper {

// Runs `program` (an absolute path) with `args`, standard input from
// /dev/null (so a password left on sudo's standard input never reaches it),
// a fixed PATH and no other environment. True when it exits with status 0.
bool run_package_manager(const std::string& program, const std::vector<std::string>& args);

}  // namespace veloran::install_helper
