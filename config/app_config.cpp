/*
 * Builds the application's configuration by value from fixed literals and the constants of
 * build_settings, reading no file or environment variable when called.
 */
#include "config/app_config.hpp"

#include "build_settings.hpp"

namespace veloran {

AppConfig make_app_config() {
  using namespace build_settings;
  AppConfig config;
  config.identity = {
      .product_name = "Veloran",
      .version = kVersion,
      .version_numbers = {kVersionMajor, kVersionMinor, kVersionPatch},
      .identifier = "dev.veloran.cockpit",
      .description = "Veloran cockpit",
  };
  // The label also decides which window may call the host: make_page_capability copies it and
  // check_call compares it exactly, so changing it here changes both.
  config.window = {
      .label = "main",
      .title = "Veloran",
      .width = 1240,
      .height = 820,
      .min_width = 900,
      .min_height = 600,
  };
  config.deep_link_schemes = {"veloran"};
  config.updater = {.endpoints = {kUpdateEndpoint}, .public_key = kUpdatePublicKey};
  config.services = {
      .authorize_url = kAuthorizeUrl,
      .auth_api_base_url = kAuthApiBaseUrl,
      .client_id = kClientId,
      .account_api_base_url = kAccountApiBaseUrl,
      .relay_url = kRelayUrl,
  };
  config.bundle_type = kBundleType;
  return config;
}

}  // namespace veloran
