#include "host/facilities/facilities.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

// Whether the main window has the focus, and the urgency hint through which
// the task bar marks it while approvals wait unseen. The page hears focus
// changes on the window's own channel (main_window.hpp).
class WindowAttentionFacility final : public Facility {
 public:
  std::string_view name() const override { return "window attention"; }

  Result<void> init(App& app) override {
    app.operations().add("window.isFocused", [&app](const Json&, Reply reply) {
      GtkWindow* window = app.main_gtk_window();
      reply(Json(window != nullptr && gtk_window_is_active(window) == TRUE));
    });
    app.operations().add("window.setAttention", [&app](const Json& args, Reply reply) {
      const auto urgent = args.find("urgent");
      if (urgent == args.end() || !urgent->is_boolean()) {
        reply(make_error("window.setAttention needs urgent: true or false"));
        return;
      }
      if (GtkWindow* window = app.main_gtk_window()) gtk_window_set_urgency_hint(window, urgent->get<bool>());
      reply(Json(nullptr));
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_window_attention_facility() { return std::make_unique<WindowAttentionFacility>(); }

}  // namespace veloran
