#include "host/updater/privileged_install.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/updater/install_helper/helper_status.hpp"
#include "host/updater/os_error.hpp"
#include "host/updater/program_run.hpp"
#include "host/updater/secret_text.hpp"

namespace veloran {
namespace {

constexpr const char* kPasswordPrompt = "Enter your password to install the update:";
// pkexec's statuses of its own: the dialog was dismissed, or the person is
// not authorised (or pkexec could not ask).
constexpr int kPkexecDismissed = 126;

std::vector<std::string> helper_command(const PackageDir& dir, const InstallHelper& helper) {
  return {helper.program, package_format_name(dir.format()), dir.payload_path(), helper.signature};
}

std::vector<std::string> prefixed(std::vector<std::string> prefix, const std::vector<std::string>& command) {
  prefix.insert(prefix.end(), command.begin(), command.end());
  return prefix;
}

// The install's outcome when the status shows that the helper ran as root
// (installed, or refused with its reason); nothing when pkexec or sudo
// stopped before it.
std::optional<Result<void>> helper_outcome(int status) {
  if (status == install_helper::kInstalled) return Result<void>();
  if (const char* message = install_helper::status_message(status)) return Result<void>(make_error(message));
  return std::nullopt;
}

// The desktop has one of the two prompts; a prompt that is missing counts
// like one that was cancelled. The password is what was typed: only the
// line feed the prompt ends its output with is taken off, since spaces at
// either end may be part of it.
bool ask_password(SecretText& password) {
  SecretText answer;
  bool given = read_program_output({"zenity", "--password", "--title=Authentication Required",
                                    std::string("--text=") + kPasswordPrompt},
                                   answer) ||
               read_program_output({"kdialog", "--password", kPasswordPrompt}, answer);
  if (!given) return false;
  std::string_view typed = answer.view();
  if (typed.ends_with('\n')) typed.remove_suffix(1);
  password.assign(typed);
  return true;
}

}  // namespace

Result<void> install_package(const PackageDir& dir, const InstallHelper& helper) {
  if (auto valid = check_package_payload(dir.format(), dir.payload_path()); !valid) return valid;
  // Found missing here, before any dialog, rather than after a password.
  if (access(helper.program.c_str(), X_OK) != 0) return make_error(helper.program + ": " + os_error(errno).message);
  auto command = helper_command(dir, helper);

  // A desktop without pkexec (or whose polkit will not authorise this
  // person) may still have sudo.
  if (auto through_pkexec = run_program(prefixed({"pkexec"}, command))) {
    if (*through_pkexec == kPkexecDismissed) return make_error(kAuthenticationFailedMessage);
    if (auto outcome = helper_outcome(*through_pkexec)) return *outcome;
  }

  SecretText password;
  if (!ask_password(password)) return make_error(kAuthenticationFailedMessage);
  // The password travels only on sudo's standard input, never in its
  // arguments or environment; the helper gives the package manager
  // /dev/null, so a password that sudo did not need goes no further.
  SecretText sudo_input(password.view(), "\n");
  password.wipe();
  auto through_sudo_s = run_program(prefixed({"sudo", "-S"}, command), &sudo_input);
  sudo_input.wipe();
  if (!through_sudo_s) return through_sudo_s.error();
  if (auto outcome = helper_outcome(*through_sudo_s)) return *outcome;

  auto through_sudo = run_program(prefixed({"sudo"}, command));
  if (!through_sudo) return through_sudo.error();
  if (auto outcome = helper_outcome(*through_sudo)) return *outcome;
  return make_error(kInstallFailedMessage);
}

}  // namespace veloran
