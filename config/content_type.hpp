#pragma once

#include <string>
#include <string_view>

namespace veloran {

// The type found from a file signature in the first bytes, or empty.
std::string sniff_content_type(std::string_view bytes);

// The type for a path's extension (the whole path when it has no "."),
// text/html for anything unknown.
std::string content_type_for_extension(std::string_view path);

// ".svg" first, then the file signature (unless none or text/plain), then
// the extension table.
std::string content_type_for(std::string_view path, std::string_view bytes);

}  // namespace veloran
