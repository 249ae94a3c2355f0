#pragma once

#include <string>

#include "host/base/result.hpp"

namespace veloran {

// The install helper that the deb and the rpm put beside the program file
// (found through /proc/self/exe, so a symlink in /usr/bin does not matter).
Result<std::string> install_helper_path();

}  // namespace veloran
