/*
 * Chooses a content type from a file's bytes and its path. The bytes are compared first with fixed
 * signatures and then with a list of HTML openings; when neither matches, the path's extension
 * decides, with text/html as the last resort. A path ending in ".svg" skips all of this. The
 * functions share only constant tables, and the order of the signature table matters because the
 * first match wins.
 */
#include "config/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace veloran {
namespace {

struct Signature {
  size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Signatures of images, fonts, archives, documents and media.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{8, "WEBP"sv, "image/webp"},
    Signature{0, "BM"sv, "image/bmp"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{4, "ftypavif"sv, "image/avif"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "{\\rtf"sv, "application/rtf"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0, "\xFD" "7zXZ\x00"sv, "application/x-xz"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{4, "ftyp"sv, "video/mp4"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{8, "WAVE"sv, "audio/wav"},
};

// Markup that makes a document HTML when it opens the text (after white
// space), followed by a space or ">".
constexpr std::array kHtmlOpenings{
    "<!doctype html"sv, "<html"sv, "<head"sv, "<script"sv, "<iframe"sv, "<h1"sv, "<div"sv,
    "<font"sv,          "<table"sv, "<a"sv,   "<style"sv,  "<title"sv,  "<b"sv,  "<body"sv,
    "<br"sv,            "<p"sv,     "<!--"sv,
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // This form of std::equal reads as many characters of text as prefix holds, so the size check
  // has to come first. The casts are needed because std::tolower is undefined for negative char
  // values.
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

bool looks_like_html(std::string_view bytes) {
  const size_t start = bytes.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return false;
  const std::string_view text = bytes.substr(start);
  for (std::string_view opening : kHtmlOpenings) {
    if (!starts_with_ignoring_case(text, opening)) continue;
    if (opening == "<!--") return true;
    // The text ends right after the tag name, so no delimiter follows, and no longer opening could
    // match either.
    if (text.size() == opening.size()) return false;
    const char next = text[opening.size()];
    // A failed delimiter test moves on to the next opening instead of giving up: "<body>" first
    // matches "<b", sees "o", and is accepted later by "<body". "<bold>" matches only "<b" and is
    // refused.
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

}  // namespace

std::string sniff_content_type(std::string_view bytes) {
  // Specific signatures must stand before general ones: an AVIF file has "ftypavif" at offset 4
  // and would be reported as video/mp4 if the plain "ftyp" entry came first.
  for (const Signature& s : kSignatures) {
    // The length test also protects substr, which throws when the offset lies beyond the end. The
    // tar entry, for example, needs at least 257 + 5 = 262 bytes.
    if (bytes.size() >= s.offset + s.magic.size() && bytes.substr(s.offset, s.magic.size()) == s.magic) {
      return std::string(s.type);
    }
  }
  if (looks_like_html(bytes)) return "text/html";
  return {};
}

std::string content_type_for_extension(std::string_view path) {
  const size_t dot = path.rfind('.');
  // Only the last dot counts and the comparison is case-sensitive: "app.min.js" gives "js", while
  // "logo" is looked up whole, is not found and becomes text/html.
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr std::array kTable{
      Entry{"css", "text/css"},         Entry{"less", "text/css"},
      Entry{"sass", "text/css"},        Entry{"styl", "text/css"},
      Entry{"csv", "text/csv"},         Entry{"html", "text/html"},
      Entry{"ico", "image/vnd.microsoft.icon"},
      Entry{"js", "text/javascript"},   Entry{"mjs", "text/javascript"},
      Entry{"json", "application/json"}, Entry{"jsonld", "application/ld+json"},
      Entry{"mp4", "video/mp4"},        Entry{"rtf", "application/rtf"},
      Entry{"svg", "image/svg+xml"},    Entry{"txt", "text/plain"},
      Entry{"bin", "application/octet-stream"},
  };
  for (const Entry& e : kTable) {
    if (e.ext == ext) return std::string(e.type);
  }
  return "text/html";
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  // Decided before sniffing, since SVG is markup and a file opening with "<!--" would otherwise be
  // served as text/html.
  if (path.ends_with(".svg")) return "image/svg+xml";
  std::string sniffed = sniff_content_type(bytes);
  if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  return content_type_for_extension(path);
}

}  // namespace veloran
