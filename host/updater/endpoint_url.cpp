/*
 * Turns an endpoint template into a request URL by filling in {{name}} placeholders. The target's
 * architecture is fixed at compile time; endpoint_url encodes the version, scans the template once
 * from left to right, and has GLib parse the result, so a malformed URL comes back as an error.
 * Braces may be plain or percent-encoded, and text that matches no known placeholder is copied
 * unchanged.
 */
#include "host/updater/endpoint_url.hpp"

#include <glib.h>

#include <array>
#include <optional>
#include <utility>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

// A version's "+" would read as a space in a query, and control characters
// have no place in a URL.
std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up don't turn negative and pass for control characters.
  // "1.2.0+5" becomes "1.2.0%2B5".
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Length of the brace at `at`: 1 for the character itself, 3 for its
// percent-encoded form (hex digits in either case), 0 for no brace.
size_t brace_length(std::string_view text, size_t at, char brace) {
  if (at < text.size() && text[at] == brace) return 1;
  const char hex = brace == '{' ? 'B' : 'D';
  if (at + 3 <= text.size() && text[at] == '%' && text[at + 1] == '7' && g_ascii_toupper(text[at + 2]) == hex) return 3;
  return 0;
}

// The two braces may differ in form: "{%7B" gives 1 + 3 = 4. A single brace gives 0.
size_t double_brace_length(std::string_view text, size_t at, char brace) {
  const size_t first = brace_length(text, at, brace);
  if (first == 0) return 0;
  const size_t second = brace_length(text, at + first, brace);
  return second == 0 ? 0 : first + second;
}

struct Placeholder {
  size_t length;  // of the whole placeholder text
  std::string value;
};

// The name must touch the braces on both sides, without spaces. "{{arch}}" has length 2 + 4 + 2 =
// 8, and its fully encoded form 6 + 4 + 6 = 16.
std::optional<Placeholder> placeholder_at(std::string_view text, size_t at,
                                          const std::array<std::pair<std::string_view, std::string>, 4>& values) {
  const size_t open = double_brace_length(text, at, '{');
  if (open == 0) return std::nullopt;
  for (const auto& [name, value] : values) {
    if (text.substr(at + open, name.size()) != name) continue;
    const size_t close = double_brace_length(text, at + open + name.size(), '}');
    // A name that is only the start of a longer one finds no closing braces here, and the search
    // goes on.
    if (close != 0) return Placeholder{open + name.size() + close, value};
  }
  return std::nullopt;
}

}  // namespace

std::string_view bundle_type_name(BundleType type) {
  switch (type) {
    case BundleType::AppImage: return "appimage";
    case BundleType::Deb: return "deb";
    case BundleType::Rpm: return "rpm";
    case BundleType::Unknown: break;
  }
  return "unknown";
}

// Matches exactly, case included; any other name gives Unknown.
BundleType bundle_type_from_name(std::string_view name) {
  for (BundleType type : {BundleType::AppImage, BundleType::Deb, BundleType::Rpm}) {
    if (bundle_type_name(type) == name) return type;
  }
  return BundleType::Unknown;
}

// Describes the build, not the machine: a 32-bit x86 build reports "x86" on a 64-bit kernel too.
Result<std::string> build_architecture() {
#if defined(__x86_64__)
  return std::string("x86_64");
#elif defined(__i386__)
  return std::string("x86");
#elif defined(__aarch64__)
  return std::string("aarch64");
#elif defined(__arm__)
  return std::string("arm");
#else
  return make_error("Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.");
#endif
}

Result<UpdateTarget> make_update_target(std::string current_version, BundleType bundle_type) {
  Result<std::string> arch = build_architecture();
  if (!arch) return arch.error();
  return UpdateTarget{std::move(current_version), "linux", std::move(*arch), bundle_type};
}

Result<std::string> endpoint_url(std::string_view url_template, const UpdateTarget& target) {
  const std::array<std::pair<std::string_view, std::string>, 4> values = {{
      {"current_version", encode_version(target.current_version)},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", std::string(bundle_type_name(target.bundle_type))},
  }};
  // One pass, so that a substituted value is never read as a placeholder.
  std::string url;
  for (size_t at = 0; at < url_template.size();) {
    if (auto placeholder = placeholder_at(url_template, at, values)) {
      url += placeholder->value;
      at += placeholder->length;
    } else {
      url += url_template[at++];
    }
  }
  GErrorPtr error;
  // G_URI_FLAGS_ENCODED keeps the escapes as written; decoding would turn the version's %2B back
  // into a plus sign.
  GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, out_ptr(error)));
  if (!uri) return make_error(error->message);
  return std::string(GCharPtr(g_uri_to_string(uri.get())).get());
}

}  // namespace veloran
