/*
 * Answers each operation with a value fixed at registration, so a call reads no configuration.
 */
#include "host/facilities/app_info.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "host/shell/app.hpp"

namespace veloran {
namespace {

void add_constant(App& app, std::string op, Json value) {
  // The handler owns its copy of the value, which keeps it valid after registration returns.
  app.operations().add(std::move(op), [value = std::move(value)](const Json&, Reply reply) { reply(value); });
}

std::string shell_version() {
  // These functions report the library loaded at run time, not the headers compiled against.
  return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version());
}

}  // namespace

void register_app_info_operations(App& app) {
  const AppConfig& config = app.config();
  add_constant(app, "app.name", config.identity.product_name);
  add_constant(app, "app.version", config.identity.version);
  add_constant(app, "app.identifier", config.identity.identifier);
  add_constant(app, "app.bundleType", config.bundle_type);
  add_constant(app, "app.shellVersion", shell_version());
}

}  // namespace veloran
