#pragma once

#include <glib.h>

#include <optional>

namespace veloran {

enum class ColorScheme { NoPreference, PreferDark, PreferLight };

// The preference in a portal value, which older portals wrap in one more
// variant; nothing when it is not a known number.
std::optional<ColorScheme> color_scheme_from_variant(GVariant* value);

}  // namespace veloran
