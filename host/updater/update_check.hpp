#pragma once
// The update check: ask each endpoint in turn for the release manifest, then
// decide whether it names an update and which package serves this copy.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/updater/manifest.hpp"
#include "host/updater/update_client.hpp"

namespace veloran {

struct UpdateCheckRequest {
  std::vector<std::string> endpoints;  // URL templates, asked in order
  UpdateTarget target;
  UpdateHeaders headers;  // "Accept: application/json" is added unless one is given
  Downgrades downgrades = Downgrades::Refused;
  std::optional<std::string> platform_key;  // tried alone instead of this copy's keys
};

struct FoundUpdate {
  ReleaseManifest manifest;
  PackageSource package;
};

// Answers the update, nothing when there is none, or the failure's message.
void check_for_update(UpdateClient& client, UpdateCheckRequest request,
                      std::function<void(Result<std::optional<FoundUpdate>>)> done);

// `headers` with `name: value` added unless a header of that name (in any
// case) is already there.
UpdateHeaders with_default_header(UpdateHeaders headers, const std::string& name, const std::string& value);

}  // namespace veloran
