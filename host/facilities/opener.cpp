#include "host/facilities/facilities.hpp"

namespace veloran {
namespace {

class OpenerFacility final : public Facility {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace

std::unique_ptr<Facility> make_opener_facility() { return std::make_unique<OpenerFacility>(); }

}  // namespace veloran
