#pragma once

#include <string_view>

namespace veloran {

// Writes `text` to standard error under the process-wide standard-error
// lock, so lines written by different threads never interleave.
void write_stderr(std::string_view text);

// The same with a line feed added.
void write_stderr_line(std::string_view text);

}  // namespace veloran
