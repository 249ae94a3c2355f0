#pragma once

#include <string_view>

#include "host/base/result.hpp"
#include "host/shell/run_event.hpp"

namespace veloran {

class App;

// A host facility: initialised in registration order when the application is
// built (where it adds its operations), then told of every run event.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> init(App&) { return {}; }
  virtual void on_run_event(App&, const RunEvent&) {}
};

}  // namespace veloran
