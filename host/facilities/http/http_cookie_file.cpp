#include "host/facilities/http/http_cookie_file.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

namespace veloran {
namespace {

struct CookieListDeleter {
  void operator()(GSList* list) const { g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
};
using CookieList = std::unique_ptr<GSList, CookieListDeleter>;
struct DateTimeDeleter {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeDeleter>;

Result<void> make_private_directory(const std::filesystem::path& directory) {
  if (directory.empty()) return {};
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return make_error("cannot create " + directory.string() + ": " + std::strerror(errno));
  }
  return {};
}

const char* same_site_name(SoupSameSitePolicy policy) {
  switch (policy) {
    case SOUP_SAME_SITE_POLICY_NONE:
      return "None";
    case SOUP_SAME_SITE_POLICY_LAX:
      return "Lax";
    case SOUP_SAME_SITE_POLICY_STRICT:
      return "Strict";
  }
  return "Lax";
}

// Whether the cookie can be written as one line of tab-separated fields and
// is still worth keeping: session cookies end with the process.
bool worth_saving(SoupCookie* cookie, GDateTime* now) {
  GDateTime* expires = soup_cookie_get_expires(cookie);
  if (!expires || g_date_time_compare(expires, now) <= 0) return false;
  for (const char* field : {soup_cookie_get_domain(cookie), soup_cookie_get_path(cookie), soup_cookie_get_name(cookie),
                            soup_cookie_get_value(cookie)}) {
    if (std::string_view(field).find_first_of("\t\r\n") != std::string_view::npos) return false;
  }
  return true;
}

// One cookies.txt line, with the fields SoupCookieJarText expects: an
// "#HttpOnly_" prefix, domain, subdomain flag, path, secure flag, expiry in
// Unix seconds, name, value and the SameSite policy.
std::string cookie_line(SoupCookie* cookie) {
  const char* domain = soup_cookie_get_domain(cookie);
  std::string line = soup_cookie_get_http_only(cookie) ? "#HttpOnly_" : "";
  line += domain;
  line += domain[0] == '.' ? "\tTRUE\t" : "\tFALSE\t";
  line += soup_cookie_get_path(cookie);
  line += soup_cookie_get_secure(cookie) ? "\tTRUE\t" : "\tFALSE\t";
  line += std::to_string(g_date_time_to_unix(soup_cookie_get_expires(cookie)));
  line += '\t';
  line += soup_cookie_get_name(cookie);
  line += '\t';
  line += soup_cookie_get_value(cookie);
  line += '\t';
  line += same_site_name(soup_cookie_get_same_site_policy(cookie));
  return line + '\n';
}

}  // namespace

GObjectPtr<SoupCookieJar> load_cookie_jar(const std::filesystem::path& file) {
  // A directory that cannot be created is not fatal here: the jar still works
  // in memory, and save_cookie_jar reports the failure.
  (void)make_private_directory(file.parent_path());
  // Read-only: the text jar would otherwise rewrite the file on every change.
  return GObjectPtr<SoupCookieJar>::adopt(soup_cookie_jar_text_new(file.c_str(), TRUE));
}

Result<void> save_cookie_jar(SoupCookieJar* jar, const std::filesystem::path& file) {
  if (auto made = make_private_directory(file.parent_path()); !made) return made;
  std::string text = "# Netscape HTTP Cookie File\n";
  const CookieList cookies(soup_cookie_jar_all_cookies(jar));
  const DateTimePtr now(g_date_time_new_now_utc());
  for (GSList* item = cookies.get(); item; item = item->next) {
    auto* cookie = static_cast<SoupCookie*>(item->data);
    if (worth_saving(cookie, now.get())) text += cookie_line(cookie);
  }
  GErrorPtr error;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, out_ptr(error))) {
    return make_error("cannot save the cookies: " + std::string(error->message));
  }
  return {};
}

}  // namespace veloran
