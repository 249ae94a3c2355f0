/*
 * Installs fonts from a small asset table and reads back what lands on disk, so the tests judge
 * bytes and configuration text rather than calls. Each test gets a fresh scratch folder and the
 * same two stand-alone fonts, mixed with assets that are not fonts. Installing twice into one
 * folder shows what a later run keeps and repairs, while the escaping test needs only the
 * configuration text.
 */
#include "host/shell/page_fonts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "asset_fixture.hpp"

namespace veloran {
namespace {

// A file that cannot be opened reads as an empty string, so a missing font fails the comparison
// instead of throwing.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PageFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this has to be a writable array and not a string
    // literal.
    char name[] = "/tmp/page-fonts-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    scratch = name;
  }
  void TearDown() override { std::filesystem::remove_all(scratch); }

  std::filesystem::path scratch;
  // The length is given because of the zero byte: without it both fonts would be cut to the same
  // four characters, "wOF2".
  const std::string inter = std::string("wOF2\0\1inter", 11);
  const std::string mono = std::string("wOF2\0\2mono", 10);
  // Members are initialised in the order they are declared, so the fixture has to stay below the
  // two fonts it is built from.
  testing::AssetFixture fixture{{
      {"/index.html", "<html></html>"},
      {"/_app/immutable/assets/0.css", "body{}"},
      {"/_app/immutable/assets/inter-latin-wght-normal.B-_oQ.woff2", inter},
      {"/_app/immutable/assets/jetbrains-mono-latin-wght-normal.B9.woff2", mono},
  }};
};

TEST_F(PageFontsTest, WritesTheFontFilesAndAConfigurationThatAddsTheirFolderToTheOneInForce) {
  const auto folder = scratch / "cache" / "page-fonts";
  auto fonts = install_page_fonts(fixture.table(), folder, "/etc/fonts/fonts.conf");
  ASSERT_TRUE(fonts) << fonts.error().message;
  EXPECT_EQ(fonts->folder, folder);
  EXPECT_EQ(read(folder / "inter-latin-wght-normal.B-_oQ.woff2"), inter);
  EXPECT_EQ(read(folder / "jetbrains-mono-latin-wght-normal.B9.woff2"), mono);
  EXPECT_FALSE(std::filesystem::exists(folder / "0.css"));
  EXPECT_FALSE(std::filesystem::exists(folder / "index.html"));
  const std::string config = read(fonts->config);
  EXPECT_NE(config.find("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"), std::string::npos);
  EXPECT_NE(config.find("<dir>" + folder.string() + "</dir>"), std::string::npos);
  // The configuration in force is included first, and the page's folder is added after it.
  EXPECT_LT(config.find("<include"), config.find("<dir>"));
}

TEST_F(PageFontsTest, LeavesFilesThatHoldTheSameBytesAndMendsOthers) {
  const auto folder = scratch / "page-fonts";
  ASSERT_TRUE(install_page_fonts(fixture.table(), folder, "/etc/fonts/fonts.conf"));
  // The inode number is the witness: a file moved into the place of the old one would bring its
  // own number.
  struct stat kept_before {};
  ASSERT_EQ(stat((folder / "inter-latin-wght-normal.B-_oQ.woff2").c_str(), &kept_before), 0);
  // The temporary stream closes at the end of this statement, so the damaged bytes are on disk
  // before the second install looks.
  std::ofstream(folder / "jetbrains-mono-latin-wght-normal.B9.woff2", std::ios::binary | std::ios::trunc) << "torn";

  ASSERT_TRUE(install_page_fonts(fixture.table(), folder, "/etc/fonts/fonts.conf"));
  struct stat kept_after {};
  ASSERT_EQ(stat((folder / "inter-latin-wght-normal.B-_oQ.woff2").c_str(), &kept_after), 0);
  EXPECT_EQ(kept_after.st_ino, kept_before.st_ino);  // not written again
  EXPECT_EQ(read(folder / "jetbrains-mono-latin-wght-normal.B9.woff2"), mono);
}

TEST_F(PageFontsTest, EscapesTheNamesItPutsIntoTheConfiguration) {
  const std::string config = page_fonts_config("/home/a&b/<fonts>", "/etc/my fonts/\"x\".conf");
  EXPECT_NE(config.find("<dir>/home/a&amp;b/&lt;fonts&gt;</dir>"), std::string::npos);
  EXPECT_NE(config.find(">/etc/my fonts/&quot;x&quot;.conf</include>"), std::string::npos);
}

TEST_F(PageFontsTest, SaysWhyItCannotOfferTheFonts) {
  // A plain file where a parent folder is needed makes the creation fail even for root, which a
  // permission bit would not.
  std::ofstream(scratch / "file") << "x";
  auto unmade = install_page_fonts(fixture.table(), scratch / "file" / "page-fonts", "/etc/fonts/fonts.conf");
  ASSERT_FALSE(unmade);
  EXPECT_EQ(unmade.error().message,
            "cannot make the folder for the page's fonts: " + (scratch / "file" / "page-fonts").string());

  testing::AssetFixture no_fonts{{{"/index.html", "<html></html>"}}};
  auto none = install_page_fonts(no_fonts.table(), scratch / "empty", "/etc/fonts/fonts.conf");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "the page has no font files");
}

}  // namespace
}  // namespace veloran
