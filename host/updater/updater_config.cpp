/*
 * Accepts an updater configuration only when it lists endpoints and each one parses as an https
 * URI.
 */
#include "host/updater/updater_config.hpp"

#include <glib.h>

#include <string>

#include "host/base/glib_ptr.hpp"

namespace veloran {

Result<void> validate_updater_config(const UpdaterConfig& config) {
  const Error insecure = make_error("The configured updater endpoint must use a secure protocol like `https`.");
  if (config.endpoints.empty()) return make_error("The updater needs at least one endpoint.");
  for (const std::string& endpoint : config.endpoints) {
    GUriPtr uri(g_uri_parse(endpoint.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    // Letter case in the scheme does not matter; an endpoint that cannot be parsed gets the same
    // message.
    if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") != 0) return insecure;
  }
  return {};
}

}  // namespace veloran
