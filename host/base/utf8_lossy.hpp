#pragma once

#include <string>
#include <string_view>

namespace veloran {

// Decodes bytes as UTF-8, replacing every invalid sequence (a maximal
// ill-formed subpart) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace veloran
