#include "host/facilities/facilities.hpp"

namespace veloran {
namespace {

class DialogFacility final : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace

std::unique_ptr<Facility> make_dialog_facility() { return std::make_unique<DialogFacility>(); }

}  // namespace veloran
