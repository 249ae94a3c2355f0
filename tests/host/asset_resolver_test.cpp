/*
 * Checks how a request URL becomes a response with status, body and content type. The fixture
 * compresses a few small files, its table points at those streams, and get() passes a URL through
 * the whole path from decoding to lookup to decompression. A page that is not found falls back to
 * the entry document with status 200, and only a table without that document gives a 500. One test
 * looks at the path and key helpers alone.
 */
#include "config/asset_resolver.hpp"

#include <gtest/gtest.h>

#include "asset_fixture.hpp"

namespace veloran {
namespace {

constexpr const char* kOrigin = "cockpit://localhost";
const std::string kIndex = "<!doctype html><html><head><title>Deck</title></head></html>";
const std::string kChunk = "export const x = 1;\n";
const std::string kFavicon = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";
const std::string kVersion = "{\"version\":\"1782260676235\"}";

class AssetResolverTest : public ::testing::Test {
 protected:
  // Declared before the table because members are initialised in this order, and the table's
  // entries point into the packed bytes that the fixture holds.
  testing::AssetFixture fixture{{
      {"/index.html", kIndex},
      {"/favicon.svg", kFavicon},
      {"/_app/version.json", kVersion},
      {"/_app/immutable/chunks/7ciNdXdB.js", kChunk},
      {"/_app/immutable/assets/0.css", "body{}"},
      {"/docs/index.html", "<html>docs</html>"},
      {"/about.html", "<html>about</html>"},
  }};
  PageAssetTable table = fixture.table();

  AssetResponse get(const std::string& url) { return respond_to_asset_request(table, url, kOrigin); }
};

TEST_F(AssetResolverTest, ServesRequestsByTheirResolvedPath) {
  struct Case {
    std::string url;
    std::string body;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"cockpit://localhost", kIndex, "text/html"},
      {"cockpit://localhost/", kIndex, "text/html"},
      {"cockpit://localhost/index.html", kIndex, "text/html"},
      // No such file: /deck, /deck.html, /deck/index.html, then the entry document.
      {"cockpit://localhost/deck", kIndex, "text/html"},
      // The entry document is recognised as HTML whatever the extension.
      {"cockpit://localhost/missing.js", kIndex, "text/html"},
      {"cockpit://localhost/_app/immutable/chunks/7ciNdXdB.js?v=2#top", kChunk, "text/javascript"},
      {"cockpit://localhost/%5Fapp/version.json", kVersion, "application/json"},
      {"cockpit://localhost/favicon.svg/", kFavicon, "image/svg+xml"},
      {"cockpit://localhost/_app/immutable/assets/0.css", "body{}", "text/css"},
      // Keys are compared byte for byte: another letter case is another key.
      {"cockpit://localhost/FAVICON.SVG", kIndex, "text/html"},
      {"cockpit://localhost/Index.html", kIndex, "text/html"},
      {"cockpit://localhost/docs", "<html>docs</html>", "text/html"},
      {"cockpit://localhost/about", "<html>about</html>", "text/html"},
      // A URL outside the origin resolves to the entry document.
      {"https://example.com/favicon.svg", kIndex, "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse response = get(c.url);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.content_type, c.type);
  }
}

// Query and fragment, a trailing slash and one leading slash are dropped, percent escapes are
// decoded, and an empty path becomes index.html. So "/a%20b?x#y" ends as "a b".
TEST_F(AssetResolverTest, RequestPathFollowsTheResolutionSteps) {
  EXPECT_EQ(request_path("cockpit://localhost", kOrigin), "index.html");
  EXPECT_EQ(request_path("cockpit://localhost/a/b/", kOrigin), "a/b");
  EXPECT_EQ(request_path("cockpit://localhost/a%20b?x#y", kOrigin), "a b");
  // Undecodable bytes become U+FFFD rather than failing.
  EXPECT_EQ(request_path("cockpit://localhost/%FFx", kOrigin), "\xEF\xBF\xBDx");
  // Only one leading slash is removed: the key keeps the second.
  EXPECT_EQ(request_path("cockpit://localhost//x", kOrigin), "/x");
  // The slash is added only where it is missing, so "x" and "/x" share a key.
  EXPECT_EQ(asset_key("/x"), "/x");
  EXPECT_EQ(asset_key("x"), "/x");
}

TEST_F(AssetResolverTest, UndecodableStreamIsTreatedAsAbsent) {
  fixture.corrupt("/favicon.svg");
  // The table has to be built anew: corrupt() replaces the stream's string, and the old entries
  // still hold the pointer and size of the former bytes.
  table = fixture.table();
  const AssetResponse response = get("cockpit://localhost/favicon.svg");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, kIndex);
  // The body is the entry document, but the type follows the requested path, where .svg wins over
  // bytes that look like HTML.
  EXPECT_EQ(response.content_type, "image/svg+xml");
}

TEST_F(AssetResolverTest, FailsWithStatus500WhenEvenTheEntryDocumentIsMissing) {
  // With no /index.html the fallback finds nothing either. The message then names the decoded
  // path, without its leading slash and query.
  testing::AssetFixture empty{{{"/favicon.svg", kFavicon}}};
  const PageAssetTable bare = empty.table();
  const AssetResponse response = respond_to_asset_request(bare, "cockpit://localhost/deck?x=1", kOrigin);
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.content_type, "text/plain");
  EXPECT_EQ(response.body, "asset not found: deck");
}

}  // namespace
}  // namespace veloran
