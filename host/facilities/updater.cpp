#include "host/facilities/facilities.hpp"
#include "host/shell/app.hpp"
#include "host/updater/updater_config.hpp"

namespace veloran {
namespace {

class UpdaterFacility final : public Facility {
 public:
  std::string_view name() const override { return "updater"; }

  Result<void> init(App& app) override { return validate_updater_config(app.config().updater); }
};

}  // namespace

std::unique_ptr<Facility> make_updater_facility() { return std::make_unique<UpdaterFacility>(); }

}  // namespace veloran
