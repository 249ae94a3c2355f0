#pragma once
// The cookie jar kept across runs, in the Mozilla cookies.txt format that
// SoupCookieJarText reads and writes. The file is read once at start and
// written only when asked (at exit), atomically and readable by the user
// alone; session cookies (no expiry) end with the process.

#include <libsoup/soup.h>

#include <filesystem>

#include "host/base/glib_ptr.hpp"
#include "host/base/result.hpp"

namespace veloran {

// Creates the cookie file's directory (mode 0700) when it is missing and
// returns a jar holding the cookies of the file, if there is one. Changes to
// the jar stay in memory until save_cookie_jar.
GObjectPtr<SoupCookieJar> load_cookie_jar(const std::filesystem::path& file);

// Writes every persistent cookie of `jar` to `file`, replacing it.
Result<void> save_cookie_jar(SoupCookieJar* jar, const std::filesystem::path& file);

}  // namespace veloran
