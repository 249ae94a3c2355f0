/*
 * Checks that a portal value is read through up to two variant wrappers, and that unknown numbers,
 * other types and null give no value.
 */
#include "host/shell/color_scheme_value.hpp"

#include <gtest/gtest.h>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

TEST(ColorScheme, ReadsThePortalValueWrappedOnceOrTwice) {
  const auto read = [](GVariant* value) {
    // New variants are floating; sinking the reference makes the smart pointer the owner, which
    // frees the value after the read.
    GVariantPtr owned(g_variant_ref_sink(value));
    return color_scheme_from_variant(owned.get());
  };
  EXPECT_EQ(read(g_variant_new_uint32(1)), ColorScheme::PreferDark);
  EXPECT_EQ(read(g_variant_new_variant(g_variant_new_uint32(2))), ColorScheme::PreferLight);
  EXPECT_EQ(read(g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(0)))), ColorScheme::NoPreference);
  EXPECT_EQ(read(g_variant_new_uint32(7)), std::nullopt);
  EXPECT_EQ(read(g_variant_new_string("dark")), std::nullopt);
  EXPECT_EQ(color_scheme_from_variant(nullptr), std::nullopt);
}

}  // namespace
}  // namespace veloran
