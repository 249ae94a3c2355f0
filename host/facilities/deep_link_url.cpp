/*
 * Picks the start URL out of the process arguments and returns it as given, not in its parsed
 * form.
 */
#include "host/facilities/deep_link_url.hpp"

#include <glib.h>

#include <algorithm>

#include "host/base/glib_ptr.hpp"

namespace veloran {

std::optional<std::string> start_url(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  if (args.size() != 1) return std::nullopt;
  GUriPtr uri(g_uri_parse(args.front().c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const std::string scheme = g_uri_get_scheme(uri.get());
  // Ignoring ASCII case lets a configured "Foo" match the argument "foo:bar".
  const bool known = std::any_of(schemes.begin(), schemes.end(),
                                 [&](const std::string& s) { return g_ascii_strcasecmp(s.c_str(), scheme.c_str()) == 0; });
  if (!known) return std::nullopt;
  return args.front();
}

}  // namespace veloran
