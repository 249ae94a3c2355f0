#include "config/content_type.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

using namespace std::string_literals;

TEST(ContentType, SignatureFirstThenExtension) {
  struct Case {
    std::string path;
    std::string bytes;
    std::string type;
  };
  const std::vector<Case> cases = {
      // .svg wins over everything, even HTML-looking bytes.
      {"a.svg", "<html>", "image/svg+xml"},
      {"logo.png", "\x89PNG\r\n\x1A\n...."s, "image/png"},
      // Signatures beat a misleading extension.
      {"font.css", "wOF2\x00\x01"s, "font/woff2"},
      {"missing.js", "\n  <!DOCTYPE html><html>", "text/html"},
      {"x.json", "%PDF-1.7", "application/pdf"},
      // Text with no signature falls back to the extension table.
      {"app.js", "export default 1", "text/javascript"},
      {"app.mjs", "export default 1", "text/javascript"},
      {"s.less", "a{}", "text/css"},
      {"d.csv", "a,b", "text/csv"},
      {"v.json", "{}", "application/json"},
      {"l.jsonld", "{}", "application/ld+json"},
      {"n.txt", "hello", "text/plain"},
      {"b.bin", "abc", "application/octet-stream"},
      {"r.rtf", "plain", "application/rtf"},
      {"f.ico", "abc", "image/vnd.microsoft.icon"},
      // Unknown extensions and paths without a dot are served as HTML.
      {"font.woff3", "abc", "text/html"},
      {"README", "abc", "text/html"},
      // A script that merely contains markup later is still a script.
      {"x.js", "const s = '<html>';", "text/javascript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(content_type_for(c.path, c.bytes), c.type);
  }
}

}  // namespace
}  // namespace veloran
