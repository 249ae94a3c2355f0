#pragma once
// What a clearance notification says. Its texts come from the agent and the
// daemon, so they are untrusted: notification servers read markup in the
// body (links, images), and any server may lay out whatever it is sent.

#include <string>
#include <string_view>

namespace veloran {

// At most this many characters of the body and the summary are shown; a
// longer text ends in "…".
inline constexpr size_t kNoticeBodyLimit = 200;
inline constexpr size_t kNoticeSummaryLimit = 80;

// The body as the server shows it: valid UTF-8, control characters but line
// feeds and tabs turned into spaces, cut to the limit, and `&`, `<` and `>`
// escaped so that no markup of the agent's makes a link or an image.
std::string notice_body(std::string_view text);

// The summary, which servers show as plain text: the same cleaning and
// cutting, without markup escapes, and on one line.
std::string notice_summary(std::string_view text);

}  // namespace veloran
