#pragma once
// The application's compiled-in configuration: identity, the one window,
// and the settings of the facilities that have any.

#include <string>
#include <vector>

namespace veloran {

struct VersionNumbers {
  unsigned major;
  unsigned minor;
  unsigned patch;
};

struct Identity {
  std::string product_name;
  std::string version;
  VersionNumbers version_numbers;  // the same version, for APIs that take numbers
  std::string identifier;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width;
  int height;
  int min_width;
  int min_height;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // standard base64 of the minisign public key text
};

struct PageServices {
  std::string authorize_url;
  std::string auth_api_base_url;
  std::string client_id;
  std::string account_api_base_url;
  std::string relay_url;
};

struct AppConfig {
  Identity identity;
  WindowConfig window;
  std::vector<std::string> deep_link_schemes;
  UpdaterConfig updater;
  PageServices services;
  std::string bundle_type;  // "appimage", "deb", "rpm" or "unknown"
};

// The page is served from this private scheme under the host "localhost".
inline constexpr const char* kPageScheme = "cockpit";
inline constexpr const char* kPageOrigin = "cockpit://localhost";

AppConfig make_app_config();

}  // namespace veloran
