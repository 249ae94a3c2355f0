#include "host/facilities/facilities.hpp"

namespace veloran {
namespace {

class DeepLinkFacility final : public Facility {
 public:
  std::string_view name() const override { return "deep link"; }
};

}  // namespace

std::unique_ptr<Facility> make_deep_link_facility() { return std::make_unique<DeepLinkFacility>(); }

}  // namespace veloran
