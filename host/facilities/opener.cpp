#include <gio/gio.h>

#include "host/base/glib_ptr.hpp"
#include "host/facilities/facilities.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

struct LaunchOperation {
  Reply reply;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LaunchOperation> operation(static_cast<LaunchOperation*>(data));
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri_finish(result, out_ptr(error))) {
    operation->reply(make_error(error ? error->message : "the default handler could not be launched"));
    return;
  }
  operation->reply(Json(nullptr));
}

// URLs in the desktop's default handler, limited to the opener scope. The
// link-click rule in the page hands new-window links here too.
class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }

  Result<void> init(App& app) override {
    app.operations().add("opener.openUrl", [&app](const Json& args, Reply reply) {
      const std::string url = args.at("url").get<std::string>();
      // The handler gets the normal form that the scope judged, not the raw
      // text: a space or line break in it could otherwise carry a second URL.
      const auto launched = app.context().capability.opener_scope.admit(url);
      if (!launched) {
        reply(make_error("url not allowed on the configured scope: " + url));
        return;
      }
      g_app_info_launch_default_for_uri_async(launched->c_str(), nullptr, nullptr, on_launched,
                                              new LaunchOperation{std::move(reply)});
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<OpenerFacility>(); }

}  // namespace veloran
