#pragma once

#include <optional>

namespace veloran {

// Events of the run loop. Facilities see each one in registration order,
// then the run-event callback.
enum class RunEventKind {
  Ready,          // the loop has started and the windows exist
  ExitRequested,  // the last window closed, or the page asked to exit or restart
  Exit,           // the last event before the process ends
};

struct RunEvent {
  RunEventKind kind;
  std::optional<int> exit_code;
};

}  // namespace veloran
