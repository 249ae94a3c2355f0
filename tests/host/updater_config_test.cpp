/*
 * Checks that updater settings pass with https endpoints, the built-in ones included, and fail
 * with a fixed message otherwise.
 */
#include "host/updater/updater_config.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

TEST(UpdaterConfig, EveryEndpointMustUseHttps) {
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  EXPECT_TRUE(validate_updater_config({{"https://storage.example.com/veloran-downloads/latest.json"}, "k"}).ok());
  EXPECT_TRUE(validate_updater_config(make_app_config().updater).ok());
  // The bad endpoint follows a good one, so a check of the first entry alone would not pass.
  for (const char* endpoint : {"http://storage.example.com/latest.json", "ftp://x/latest.json", "not a url"}) {
    auto result = validate_updater_config({{"https://ok.example/latest.json", endpoint}, "k"});
    ASSERT_FALSE(result.ok()) << endpoint;
    EXPECT_EQ(result.error().message, insecure);
  }
}

}  // namespace
}  // namespace veloran
