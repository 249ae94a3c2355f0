#pragma once
// The page's own font files, offered to its web process as fonts of the
// system. The engine keeps every web font instance a document makes for as
// long as the web process lives, so each load of a page with @font-face
// rules left megabytes behind; fonts that fontconfig finds are shared by
// every document instead. The files go into a folder of this user's cache
// with a fontconfig file that adds them to the system's configuration.

#include <filesystem>
#include <optional>
#include <string>

#include "config/page_asset_table.hpp"
#include "host/base/result.hpp"

namespace veloran {

struct PageFonts {
  std::filesystem::path folder;
  std::filesystem::path config;  // for FONTCONFIG_FILE
};

// The fontconfig file: `base` (the configuration in force, FONTCONFIG_FILE
// or the system's) and then `folder`.
std::string page_fonts_config(const std::filesystem::path& folder, const std::string& base);

// Writes the font files of `assets` (and the fontconfig file) into `folder`,
// leaving files that already hold the same bytes alone.
Result<PageFonts> install_page_fonts(const PageAssetTable& assets, const std::filesystem::path& folder,
                                     const std::string& base_config);

// The folder in this user's cache where the application `identifier` keeps them.
std::filesystem::path page_fonts_folder(const std::string& identifier);

// Installs the fonts for this process and the web processes it starts
// (FONTCONFIG_FILE); the folder, or nothing after a line on stderr saying
// why the page brings its own fonts instead. Call it while the process has
// no other thread: it changes the environment.
std::optional<std::filesystem::path> offer_page_fonts(const PageAssetTable& assets, const std::string& identifier);

}  // namespace veloran
