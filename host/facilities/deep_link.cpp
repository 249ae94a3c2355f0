#include <glib.h>

#include <algorithm>
#include <optional>

#include "host/base/glib_ptr.hpp"
#include "host/facilities/facilities.hpp"
#include "host/facilities/deep_link_url.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

// The URL the application was opened with: a process started with exactly
// one argument that is a URL of a configured scheme. Every URL starts its own
// process; only the callback of a sign-in that a running window waits for is
// handed on to that window, as a new-URL notification (sign_in/sign_in_handoff.hpp).
class DeepLinkFacility final : public Facility {
 public:
  std::string_view name() const override { return "deep link"; }

  Result<void> init(App& app) override {
    current_ = start_url(app.process().args, app.config().deep_link_schemes);
    app.operations().add("deepLink.getCurrent", [this](const Json&, Reply reply) {
      reply(current_ ? Json::array({*current_}) : Json(nullptr));
    });
    return {};
  }

  // Sent once, as the page starts loading: the page reads the start URL
  // with getCurrent, and only later URLs would arrive as notifications.
  void on_run_event(App& app, const RunEvent& event) override {
    if (event.kind == RunEventKind::Ready && current_) {
      app.emit_to_page(kNewUrlChannel, Json::array({*current_}));
    }
  }

 private:
  std::optional<std::string> current_;
};

}  // namespace

std::unique_ptr<Facility> make_deep_link_facility() { return std::make_unique<DeepLinkFacility>(); }

}  // namespace veloran
