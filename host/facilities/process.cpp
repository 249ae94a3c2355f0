#include "host/facilities/facilities.hpp"
#include "host/shell/app.hpp"
#include "host/updater/appimage_target.hpp"

namespace veloran {
namespace {

// Exit with a code, and restart (Exit handling, then the program again with
// the same arguments).
class ProcessFacility final : public Facility {
 public:
  std::string_view name() const override { return "process"; }

  Result<void> init(App& app) override {
    // Whether APPIMAGE names this program's file is decided now, while the
    // file is the one this process started from; the restart uses it.
    trusted_appimage();
    app.operations().add("process.exit", [&app](const Json& args, Reply reply) {
      const int code = args.value("code", 0);
      reply(Json(nullptr));
      app.request_exit(code);
    });
    app.operations().add("process.restart", [&app](const Json&, Reply reply) {
      reply(Json(nullptr));
      app.request_restart();
    });
    return {};
  }
};

}  // namespace

std::unique_ptr<Facility> make_process_facility() { return std::make_unique<ProcessFacility>(); }

}  // namespace veloran
