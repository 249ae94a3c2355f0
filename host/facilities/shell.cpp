#include "host/facilities/facilities.hpp"

namespace veloran {
namespace {

// Child processes. Only the host itself launches any (the daemon, through
// spawn_child); the page holds no grant to start, write to or kill programs,
// so at exit there are no page-started children to end.
class ShellFacility final : public Facility {
 public:
  std::string_view name() const override { return "shell"; }
};

}  // namespace

std::unique_ptr<Facility> make_shell_facility() { return std::make_unique<ShellFacility>(); }

}  // namespace veloran
