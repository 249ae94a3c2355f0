#pragma once
// The compiled-in description of the application, assembled once at start
// and never changed: configuration, page assets and the page's grant.

#include <memory>

#include "config/app_config.hpp"
#include "config/page_asset_table.hpp"
#include "config/page_capability.hpp"

namespace veloran {

struct HostContext {
  AppConfig config;
  const PageAssetTable* assets;
  PageCapability capability;
};

// Assembles the context on a thread with an 8 MiB stack and waits for it.
// Ends the process with status 101 when the thread cannot be created or the
// assembly fails.
std::unique_ptr<HostContext> assemble_host_context();

}  // namespace veloran
