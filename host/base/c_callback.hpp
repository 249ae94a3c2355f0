#pragma once
// Work that runs inside a C callback, and work put off to the main loop.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "host/base/stderr_writer.hpp"

namespace veloran {

// Runs `body` inside a C callback: an exception must not unwind through
// GLib, so it is reported on standard error and goes no further.
template <typename Body>
void run_in_c_callback(std::string_view where, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    write_stderr_line("[cockpit] " + std::string(where) + ": " + e.what());
  } catch (...) {
    write_stderr_line("[cockpit] " + std::string(where) + ": unknown exception");
  }
}

// Runs `task` from an idle source on the caller's thread-default main
// context, so that a callback never runs inside the call that set it up.
void run_soon(std::function<void()> task);

}  // namespace veloran
