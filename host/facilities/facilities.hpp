#pragma once
// The host's facilities, registered in this order: shell, dialog, HTTP,
// opener, deep link, process, updater; then the secret store, the window's
// attention, clearance notifications and the session journal.

#include <memory>

#include "host/shell/facility.hpp"

namespace veloran {

std::unique_ptr<Facility> make_shell_facility();
std::unique_ptr<Facility> make_dialog_facility();
std::unique_ptr<Facility> make_http_facility();
std::unique_ptr<Facility> make_opener_facility();
std::unique_ptr<Facility> make_deep_link_facility();
std::unique_ptr<Facility> make_process_facility();
std::unique_ptr<Facility> make_updater_facility();
std::unique_ptr<Facility> make_secrets_facility();
std::unique_ptr<Facility> make_window_attention_facility();
std::unique_ptr<Facility> make_notifications_facility();
std::unique_ptr<Facility> make_journal_facility();

}  // namespace veloran
