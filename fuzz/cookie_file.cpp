// The cookie file kept across runs: whatever its text, reading it gives a
// jar, and the jar written back and read again holds the same persistent
// cookies (those that can be written as a line, and far enough from expiry
// not to lapse during the check).
//
// Input: the text of the cookie file.

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "fuzz/fuzz_check.hpp"
#include "host/facilities/http/http_cookie_file.hpp"

using namespace veloran;

namespace {

// Everything of a cookie but its expiry, which libsoup reads as a lifetime
// from the moment of reading, capped at 2^31 - 1 seconds: a cookie far in
// the future moves by the seconds between the two reads.
using CookieFields = std::tuple<std::string, std::string, std::string, std::string, bool, bool, int>;
using CookieExpiries = std::map<CookieFields, gint64>;
constexpr gint64 kReadingDrift = 60;

struct CookieSet {
  CookieExpiries all;
  CookieExpiries lasting;  // persistent, writable and not about to expire
};

CookieSet cookies_of(SoupCookieJar* jar) {
  const gint64 soon = g_get_real_time() / G_USEC_PER_SEC + 24 * 3600;
  CookieSet set;
  GSList* list = soup_cookie_jar_all_cookies(jar);
  for (GSList* item = list; item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    GDateTime* expires = soup_cookie_get_expires(cookie);
    const CookieFields fields{soup_cookie_get_domain(cookie), soup_cookie_get_path(cookie),
                              soup_cookie_get_name(cookie),   soup_cookie_get_value(cookie),
                              soup_cookie_get_secure(cookie), soup_cookie_get_http_only(cookie),
                              soup_cookie_get_same_site_policy(cookie)};
    const gint64 expiry = expires ? g_date_time_to_unix(expires) : 0;
    set.all.emplace(fields, expiry);
    bool writable = true;
    for (const std::string* text : {&std::get<0>(fields), &std::get<1>(fields), &std::get<2>(fields), &std::get<3>(fields)}) {
      writable = writable && text->find_first_of("\t\r\n") == std::string::npos;
    }
    if (expires && expiry > soon && writable) set.lasting.emplace(fields, expiry);
  }
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  return set;
}

void expect_in(const CookieExpiries& set, const CookieFields& cookie, gint64 expiry, const char* where,
               const std::filesystem::path& written) {
  const auto found = set.find(cookie);
  if (found != set.end() && std::abs(found->second - expiry) <= kReadingDrift) return;
  std::ifstream file(written, std::ios::binary);
  std::fprintf(stderr, "the file written:\n%s\n", std::string(std::istreambuf_iterator<char>(file), {}).c_str());
  const auto& [domain, path, name, value, secure, http_only, same_site] = cookie;
  std::fprintf(stderr, "cookie missing %s: domain=\"%s\" path=\"%s\" name=\"%s\" value=\"%s\" secure=%d httponly=%d samesite=%d expires=%lld\n",
               where, domain.c_str(), path.c_str(), name.c_str(), value.c_str(), secure, http_only, same_site,
               static_cast<long long>(expiry));
  std::abort();
}

const std::filesystem::path& directory() {
  static const std::filesystem::path kDirectory = [] {
    // Saving syncs the file to disk; in memory that costs nothing.
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : g_get_tmp_dir();
    pattern += "/veloran-fuzz-cookies-XXXXXX";
    FUZZ_CHECK(g_mkdtemp(pattern.data()));
    std::filesystem::path path(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(directory(), ignored);
    });
    return path;
  }();
  return kDirectory;
}

// libsoup complains about a SameSite word it does not know, then reads the
// cookie with its default; any file may hold one, so that line is noise here.
void quiet_unknown_same_site(const char* domain, GLogLevelFlags level, const char* message, gpointer) {
  if (std::string_view(message).find("string_to_same_site_policy") != std::string_view::npos) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_log_set_handler("libsoup", G_LOG_LEVEL_CRITICAL, quiet_unknown_same_site, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path read = directory() / "read" / "cookies.txt";
  const std::filesystem::path written = directory() / "written" / "cookies.txt";
  std::filesystem::create_directories(read.parent_path());
  std::ofstream(read, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const auto jar = load_cookie_jar(read);
  FUZZ_CHECK(jar);
  const CookieSet first = cookies_of(jar.get());
  FUZZ_CHECK(save_cookie_jar(jar.get(), written).ok());
  FUZZ_CHECK((std::filesystem::status(written).permissions() & std::filesystem::perms::all) ==
             (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write));

  const auto again = load_cookie_jar(written);
  const CookieSet second = cookies_of(again.get());
  for (const auto& [cookie, expiry] : first.lasting) expect_in(second.all, cookie, expiry, "after writing", written);
  for (const auto& [cookie, expiry] : second.all) expect_in(first.all, cookie, expiry, "before writing", written);
  return 0;
}
