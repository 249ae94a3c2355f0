/*
 * Registers a facility named "http" that overrides only its name, so it adds no operations here.
 */
#include "host/facilities/facilities.hpp"

namespace veloran {
namespace {

class HttpFacility final : public Facility {
 public:
  std::string_view name() const override { return "http"; }
};

}  // namespace

std::unique_ptr<Facility> make_http_facility() { return std::make_unique<HttpFacility>(); }

}  // namespace veloran
