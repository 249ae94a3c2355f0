#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/shell/web_sandbox.hpp"

namespace veloran {

// What the process was started with. "--automation" lets WebDriver drive the
// window; it is not one of the application's arguments, so it does not count
// as a deep link (a restart puts it back in front of them).
struct ProcessArgs {
  std::vector<std::string> args;  // without the program name
  bool automation = false;
  Result<std::filesystem::path> executable = make_error("unknown");
  // Where the page's fonts were offered as the system's (see page_fonts.hpp).
  std::optional<std::filesystem::path> page_fonts;
  // The web process sandbox's trial run, started before GTK.
  std::shared_ptr<SandboxTrial> sandbox_trial;

  static ProcessArgs capture(int argc, char** argv);
};

}  // namespace veloran
