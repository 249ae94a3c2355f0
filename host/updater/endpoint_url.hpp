#pragma once
// What this copy of the program tells the update server about itself, and
// the endpoint URL built from those facts.

#include <string>
#include <string_view>

#include "host/base/result.hpp"

namespace veloran {

// How this copy was packaged; fixed by the packaging step.
enum class BundleType { AppImage, Deb, Rpm, Unknown };

// "appimage", "deb", "rpm" or "unknown".
std::string_view bundle_type_name(BundleType type);
// Any name other than the three package formats reads as Unknown.
BundleType bundle_type_from_name(std::string_view name);

struct UpdateTarget {
  std::string current_version;
  std::string os;    // "linux"
  std::string arch;  // "x86", "x86_64", "arm" or "aarch64"
  BundleType bundle_type = BundleType::Unknown;
};

// The processor this program was built for, or an error on any other one.
Result<std::string> build_architecture();

// The facts of this build: os "linux" and the build's architecture.
Result<UpdateTarget> make_update_target(std::string current_version, BundleType bundle_type);

// Fills `{{current_version}}`, `{{target}}`, `{{arch}}` and `{{bundle_type}}`
// in an endpoint template (braces written as such or percent-encoded, as
// they appear in a normalised URL path) and parses the result as a URL.
// Answers the URL text, or the URL parser's message.
Result<std::string> endpoint_url(std::string_view url_template, const UpdateTarget& target);

}  // namespace veloran
