/*
 * Checks which command lines count as a start by deep link: exactly one argument, whose scheme is
 * a configured one.
 */
#include "host/facilities/deep_link_url.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

TEST(DeepLink, OnlyASingleUrlOfAConfiguredSchemeIsAStartUrl) {
  const std::vector<std::string> schemes = {"veloran"};
  using Args = std::vector<std::string>;
  const std::vector<std::pair<Args, std::optional<std::string>>> cases = {
      {{"veloran://callback?code=abc&state=xyz"}, "veloran://callback?code=abc&state=xyz"},
      {{"VELORAN://callback"}, "VELORAN://callback"},
      {{}, std::nullopt},
      {{"veloran://callback", "veloran://other"}, std::nullopt},
      {{"https://veloran.dev/callback"}, std::nullopt},
      {{"--verbose"}, std::nullopt},
      {{"veloran"}, std::nullopt},
      {{"veloranx://callback"}, std::nullopt},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(start_url(args, schemes), expected) << (args.empty() ? "(none)" : args.front());
  }
}

}  // namespace
}  // namespace veloran
