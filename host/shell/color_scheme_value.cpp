/*
 * Turns a portal value into a ColorScheme, giving nothing for null or another type.
 */
#include "host/shell/color_scheme_value.hpp"

#include "host/base/glib_ptr.hpp"

namespace veloran {

std::optional<ColorScheme> color_scheme_from_variant(GVariant* value) {
  if (!value) return std::nullopt;
  GVariantPtr current(g_variant_ref(value));
  // Unwraps any depth: a uint32 1 inside two variants takes two rounds and gives PreferDark.
  while (g_variant_is_of_type(current.get(), G_VARIANT_TYPE_VARIANT)) {
    current.reset(g_variant_get_variant(current.get()));
  }
  if (!g_variant_is_of_type(current.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  switch (g_variant_get_uint32(current.get())) {
    case 0: return ColorScheme::NoPreference;
    case 1: return ColorScheme::PreferDark;
    case 2: return ColorScheme::PreferLight;
    default: return std::nullopt;
  }
}

}  // namespace veloran
