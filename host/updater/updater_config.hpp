#pragma once

#include "config/app_config.hpp"
#include "host/base/result.hpp"

namespace veloran {

// At least one endpoint, and every endpoint over https.
Result<void> validate_updater_config(const UpdaterConfig& config);

}  // namespace veloran
