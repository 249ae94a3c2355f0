/*
 * Folds records, given in journal order, into a summary that can be asked for at any point.
 */
#include "host/facilities/journal/journal_summary.hpp"

namespace veloran {

void SessionSummarizer::add(const nlohmann::json& record) {
  const auto t = record.find("t");
  if (t != record.end() && t->is_string()) {
    // Set once, while the end moves with each record that has a time; a single such record gives
    // both.
    if (summary_.started.empty()) summary_.started = *t;
    summary_.ended = *t;
  }
  const std::string type = record.value("type", "");
  // The first session record with a text id wins.
  if (type == "session" && summary_.session_id.empty()) {
    const auto id = record.find("sessionId");
    if (id != record.end() && id->is_string()) summary_.session_id = *id;
  } else if (type == "devices") {
    const auto list = record.find("devices");
    if (list == record.end() || !list->is_array()) return;
    for (const auto& device : *list) {
      // The set counts a device once, however many lists name it.
      if (device.is_object() && device.contains("id") && device["id"].is_string()) devices_.insert(device["id"]);
    }
  } else if (type == "action") {
    ++summary_.actions;
  } else if (type == "decision") {
    ++summary_.decisions;
  }
}

SessionSummary SessionSummarizer::summary() const {
  SessionSummary summary = summary_;
  // Filled in on the copy; the running summary keeps 0 here.
  summary.devices = devices_.size();
  return summary;
}

}  // namespace veloran
