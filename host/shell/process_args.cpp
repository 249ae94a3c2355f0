/*
 * Splits the command line into the --automation flag, matched exactly and at any position, and the
 * other arguments, kept in order.
 */
#include "host/shell/process_args.hpp"

#include "host/daemon/sidecar_path.hpp"

namespace veloran {

ProcessArgs ProcessArgs::capture(int argc, char** argv) {
  ProcessArgs process;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--automation") {
      process.automation = true;
    } else {
      process.args.push_back(arg);
    }
  }
  process.executable = current_executable_path();
  return process;
}

}  // namespace veloran
