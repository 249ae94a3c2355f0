#pragma once

#include <filesystem>

#include "host/base/result.hpp"

namespace veloran {

inline constexpr const char* kSidecarName = "veloran-daemon";

// The daemon program beside the executable: the executable's directory (its
// parent when that directory is named "deps"), then "veloran-daemon" with no
// suffix. The file's existence is not checked.
Result<std::filesystem::path> sidecar_path(const std::filesystem::path& executable);

// The running program's own path, absolute with links resolved.
Result<std::filesystem::path> current_executable_path();

}  // namespace veloran
