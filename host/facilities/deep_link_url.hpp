#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veloran {

// The page listens for new deep-link URLs on this channel.
inline constexpr const char* kNewUrlChannel = "deep-link://new-url";

// The start URL: the only argument, when it is a URL of one of `schemes`.
std::optional<std::string> start_url(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace veloran
