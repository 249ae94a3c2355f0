#pragma once

#include <string>

#include "host/base/result.hpp"

namespace veloran {

// The file that an AppImage update replaces: the AppImage named by the
// environment variable APPIMAGE (its runtime sets it), else the running
// program itself. Ask at start, before anything could have replaced the
// program file: /proc/self/exe of a replaced program names a deleted file.
Result<std::string> appimage_target_path();

}  // namespace veloran
