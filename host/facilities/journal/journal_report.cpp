/*
 * Renders journal records as an HTML page, straight to a stream. The caller uses begin once, then
 * record in journal order, then end; a flag tells whether a list is open, so that record opens one
 * when needed and end closes it. For each known type record builds a piece of HTML and hands it to
 * item, which adds the time and the kind. A decision may also carry an image, whose bytes come
 * from the reader given at construction.
 */
#include "host/facilities/journal/journal_report.hpp"

#include <glib.h>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

// The cockpit's colours and type, inline: the page may load nothing.
constexpr const char* kStyle = R"CSS(
:root{--bg:#0a0d0a;--panel:#0f130f;--line:rgba(255,255,255,.08);--ink:#e8ece3;--muted:#9aa495;--green:#65ce65;
--red:#ffb4ab;--amber:#e0b341;--cyan:#a0cfd4}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:14px/1.5 Inter,system-ui,sans-serif}
header{padding:24px 32px;border-bottom:1px solid var(--line);background:var(--panel)}
h1{margin:0 0 4px;font:600 20px 'Space Grotesk',system-ui,sans-serif}
header p{margin:0;color:var(--muted)}
ol{list-style:none;margin:0;padding:16px 32px}
li{display:grid;grid-template-columns:14ch 10ch 1fr;gap:12px;padding:8px 0;border-bottom:1px solid var(--line)}
time{color:var(--muted);font:12px 'JetBrains Mono',ui-monospace,monospace}
.kind{font:600 11px 'Space Grotesk',system-ui,sans-serif;letter-spacing:.12em;text-transform:uppercase;color:var(--cyan)}
.decision .kind{color:var(--amber)}.approve .verdict{color:var(--green)}.deny .verdict{color:var(--red)}
.failed{color:var(--red)}
figure{margin:8px 0 0}figure img{max-width:360px;max-height:360px;border:1px solid var(--line);border-radius:8px}
figcaption{color:var(--muted);font-size:12px}
code{font-family:'JetBrains Mono',ui-monospace,monospace}
)CSS";

// Gives a member as text without throwing: strings as they are, numbers and booleans as JSON
// writes them, and an empty text for a missing member, null, object or array. A value that is not
// an object has no members to find, so it gives an empty text too.
std::string text_of(const nlohmann::json& record, const char* name) {
  const auto it = record.find(name);
  if (it == record.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number() || it->is_boolean()) return it->dump();
  return "";
}

std::string time_of(const nlohmann::json& record) {
  // Twelve characters from position 11 give "21:30:00.123"; a text too short for that is shown
  // whole.
  const std::string t = text_of(record, "t");
  // "2027-01-04T21:30:00.123Z": the time of day is what a timeline reads.
  return t.size() >= 23 ? t.substr(11, 12) : t;
}

// Works on names that passed stored_picture_name: the extensions allowed there are also the image
// subtypes, so ".jpeg" gives "image/jpeg".
std::string media_type(std::string_view name) {
  const auto dot = name.rfind('.');
  return "image/" + std::string(name.substr(dot + 1));
}

}  // namespace

// Goes through the text once, so the '&' of an entity it has just written is not escaped again:
// a<b & c becomes a&lt;b &amp; c. Bytes of UTF-8 letters pass unchanged.
std::string html_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The whole name is pinned down, not just its start: after the prefix only lowercase hex, one dot
// and a listed extension fit, which leaves no room for another slash or "..".
bool stored_picture_name(std::string_view name) {
  constexpr std::string_view prefix = "pictures/";
  if (name.substr(0, prefix.size()) != prefix) return false;
  const std::string_view rest = name.substr(prefix.size());
  // 64 hex digits, the dot and at least one character of extension make 66; the size check comes
  // first so that index 64 exists.
  if (rest.size() < 66 || rest[64] != '.') return false;
  for (const char c : rest.substr(0, 64)) {
    if (!g_ascii_isxdigit(c) || g_ascii_isupper(c)) return false;
  }
  const std::string_view extension = rest.substr(65);
  return extension == "png" || extension == "jpeg" || extension == "gif" || extension == "webp";
}

// The stream is held by reference and must outlive the writer.
ReportWriter::ReportWriter(std::ostream& out, PictureReader pictures) : out_(out), pictures_(std::move(pictures)) {}

void ReportWriter::begin(const std::string& title) {
  // No list is opened here, because the heading that a session record writes stands outside the
  // list.
  out_ << "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
       << "<meta http-equiv=\"Content-Security-Policy\" content=\"" << kReportPolicy << "\">\n"
       << "<meta name=\"referrer\" content=\"no-referrer\">\n"
       << "<title>" << html_text(title) << "</title>\n<style>" << kStyle << "</style></head>\n<body>\n";
}

void ReportWriter::record(const nlohmann::json& record) {
  if (!record.is_object()) return;
  const std::string type = text_of(record, "type");
  if (type == "session") {
    // A later session record closes the list before it, so its heading falls between two lists.
    if (in_list_) out_ << "</ol>\n";
    out_ << "<header><h1>Session <code>" << html_text(text_of(record, "sessionId")) << "</code></h1><p>"
         << html_text(text_of(record, "t")) << " · bridge <code>" << html_text(text_of(record, "bridgeUrl"))
         << "</code> · cockpit " << html_text(text_of(record, "cockpitVersion")) << "</p></header>\n<ol>\n";
    in_list_ = true;
    return;
  }
  // A journal that does not begin with a session record still gets a list around its items.
  if (!in_list_) {
    out_ << "<ol>\n";
    in_list_ = true;
  }
  if (type == "action") {
    const auto entry = record.value("entry", nlohmann::json::object());
    const auto action = entry.value("action", nlohmann::json::object());
    const auto result = entry.value("result", nlohmann::json::object());
    // A result that is missing, not an object or without "ok" is shown as failed; the is_object
    // test is needed because value throws on anything else.
    const bool ok = result.is_object() && result.value("ok", false);
    item("action", record,
         "<code>" + html_text(text_of(action, "device")) + "</code> " + html_text(text_of(entry, "summary")) +
             " <span class=\"" + (ok ? "ok" : "failed") + "\">" + (ok ? "done" : "failed") + "</span>");
  } else if (type == "approval") {
    item("approval", record,
         "asked for clearance on <code>" + html_text(text_of(record, "device")) + "</code>: " +
             html_text(text_of(record, "summary")));
  } else if (type == "decision") {
    // A decision without "approve" is shown as denied.
    const bool approve = record.value("approve", false);
    std::string what = std::string("<span class=\"verdict\">") + (approve ? "Approved" : "Denied") + "</span> by " +
                       html_text(text_of(record, "origin")) + " · <code>" + html_text(text_of(record, "id")) +
                       "</code>";
    if (const std::string reason = text_of(record, "reason"); !reason.empty()) what += " · " + html_text(reason);
    what += picture(record);
    // The first word becomes the visible kind, and the second lets the style sheet colour the
    // verdict.
    item(approve ? "decision approve" : "decision deny", record, what);
  } else if (type == "mode") {
    item("mode", record, html_text(text_of(record, "mode")) + " (set by " + html_text(text_of(record, "by")) + ")");
  } else if (type == "link") {
    item("link", record, html_text(text_of(record, "state")));
  } else if (type == "relay") {
    item("relay", record, record.value("enabled", false) ? "enabled" : "disabled");
  } else if (type == "chat") {
    item("chat", record, html_text(text_of(record, "role")) + ": " + html_text(text_of(record, "text")));
  }
}

void ReportWriter::end() {
  if (in_list_) out_ << "</ol>\n";
  out_ << "</body></html>\n";
}

// Takes `what` as finished HTML and writes it as it is, since escaping it here would show its tags
// as text. Callers must therefore escape each value they take from a record.
void ReportWriter::item(const char* kind, const nlohmann::json& record, const std::string& what) {
  // "decision deny" is cut at the space to "decision"; "mode" has none, so find gives npos and
  // substr keeps it whole.
  out_ << "<li class=\"" << kind << "\"><time>" << html_text(time_of(record)) << "</time><span class=\"kind\">"
       << html_text(std::string(kind).substr(0, std::string(kind).find(' '))) << "</span><div>" << what
       << "</div></li>\n";
}

// The frame the person saw when deciding, from the session's own pictures.
std::string ReportWriter::picture(const nlohmann::json& record) {
  const std::string name = text_of(record, "picture");
  // No name adds nothing to the decision, while a name of the wrong shape or a file that is gone
  // leaves a caption in place of the image.
  if (name.empty()) return "";
  // Must come before the reader is called, because the export joins this name to the session
  // folder to make a path.
  if (!stored_picture_name(name)) return "<figure><figcaption>no picture</figcaption></figure>";
  const auto bytes = pictures_(name);
  if (!bytes) return "<figure><figcaption>picture no longer kept</figcaption></figure>";
  // Base64 turns 3 bytes into 4 characters, so a 300 kB picture adds 400 kB to the page. Its
  // alphabet has no quotes or angle brackets, so it needs no escaping in the attribute.
  GCharPtr base64(g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size()));
  return "<figure><img alt=\"What the person saw\" src=\"data:" + media_type(name) + ";base64," + base64.get() +
         "\"><figcaption>what the person saw</figcaption></figure>";
}

}  // namespace veloran
