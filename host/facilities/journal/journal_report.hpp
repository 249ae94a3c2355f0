#pragma once
// A session's report for people: one self-contained HTML page, written
// record by record as the journal is read, so that a session of any size is
// never held whole. Every text in it came from the daemon or the agent and
// is escaped; pictures are data URLs of the session's own stored frames;
// the page has no script and a policy that lets it load nothing.

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace veloran {

// The policy the report's page carries.
inline constexpr std::string_view kReportPolicy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'";

// Text for HTML content and attribute values: & < > " ' escaped.
std::string html_text(std::string_view text);

// Whether `name` is a picture of a session's own ("pictures/<64 hex>.<png|jpeg|gif|webp>").
bool stored_picture_name(std::string_view name);

class ReportWriter {
 public:
  // Reads a stored picture's bytes by its name; nullopt when it is gone.
  using PictureReader = std::function<std::optional<std::string>(const std::string& name)>;

  ReportWriter(std::ostream& out, PictureReader pictures);
  // The head of the page and the session's heading.
  void begin(const std::string& title);
  // One record of the journal, in order; records of other types add nothing.
  void record(const nlohmann::json& record);
  void end();

 private:
  void item(const char* kind, const nlohmann::json& record, const std::string& what);
  std::string picture(const nlohmann::json& record);

  std::ostream& out_;
  PictureReader pictures_;
  bool in_list_ = false;
};

}  // namespace veloran
