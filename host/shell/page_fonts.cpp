/*
 * Unpacks the font files of the page's asset table into a cache folder and makes fontconfig find
 * them there. offer_page_fonts drives it: it settles the base configuration, has
 * install_page_fonts write the fonts and then the file built by page_fonts_config, and sets
 * FONTCONFIG_FILE last. A failure at an earlier step therefore leaves the environment as it was.
 */
#include "host/shell/page_fonts.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include "host/base/glib_ptr.hpp"
#include "host/base/stderr_writer.hpp"

namespace veloran {
namespace {

// Goes by the end of the key and minds case: "a.woff2" counts, "a.WOFF2" does not.
bool is_font(std::string_view key) {
  return key.ends_with(".woff2") || key.ends_with(".woff") || key.ends_with(".ttf");
}

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  GCharPtr text;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), out_ptr(text), &size, nullptr)) return std::nullopt;
  // The explicit size keeps zero bytes, which font data may contain.
  return std::string(text.get(), size);
}

Result<void> write_if_changed(const std::filesystem::path& path, const std::string& bytes) {
  // An unreadable or missing file gives nullopt, which equals no string, not even an empty one, so
  // it is written.
  if (read_file(path) == bytes) return {};
  GErrorPtr error;
  if (!g_file_set_contents_full(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, out_ptr(error))) {
    return make_error("cannot write the page's fonts: " + std::string(error->message));
  }
  return {};
}

// Paths may hold characters such as an ampersand, which would break the XML.
std::string xml_escaped(std::string_view text) {
  GCharPtr escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return escaped.get();
}

}  // namespace

std::string page_fonts_config(const std::filesystem::path& folder, const std::string& base) {
  return "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n"
         "  <include ignore_missing=\"yes\">" +
         xml_escaped(base) + "</include>\n  <dir>" + xml_escaped(folder.string()) + "</dir>\n</fontconfig>\n";
}

Result<PageFonts> install_page_fonts(const PageAssetTable& assets, const std::filesystem::path& folder,
                                     const std::string& base_config) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    return make_error("cannot make the folder for the page's fonts: " + folder.string());
  }
  int fonts = 0;
  for (const PageAsset& asset : assets.assets()) {
    if (!is_font(asset.key)) continue;
    const std::optional<std::string> bytes = assets.get(asset.key);
    if (!bytes) return make_error("the page's font " + std::string(asset.key) + " does not decompress");
    // Only the last part of the key is kept, so "fonts/a.woff2" lands in the folder as "a.woff2";
    // two fonts must not share a file name.
    const std::string name = std::filesystem::path(std::string(asset.key)).filename().string();
    if (auto written = write_if_changed(folder / name, *bytes); !written) return written.error();
    ++fonts;
  }
  if (fonts == 0) return make_error("the page has no font files");
  PageFonts made{folder, folder / "fonts.conf"};
  // Written after the fonts, so a failed font leaves no new configuration behind.
  if (auto written = write_if_changed(made.config, page_fonts_config(folder, base_config)); !written) {
    return written.error();
  }
  return made;
}

std::filesystem::path page_fonts_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_cache_dir()) / identifier / "page-fonts";
}

std::optional<std::filesystem::path> offer_page_fonts(const PageAssetTable& assets, const std::string& identifier) {
  const char* current = g_getenv("FONTCONFIG_FILE");
  // An empty variable counts as unset. The value is copied, since the setenv below may invalidate
  // `current`.
  const std::string base = current && *current ? current : "/etc/fonts/fonts.conf";
  auto fonts = install_page_fonts(assets, page_fonts_folder(identifier), base);
  if (!fonts) {
    write_stderr_line("[cockpit] " + fonts.error().message + "; the page loads its own");
    return std::nullopt;
  }
  g_setenv("FONTCONFIG_FILE", fonts->config.c_str(), TRUE);
  return fonts->folder;
}

}  // namespace veloran
