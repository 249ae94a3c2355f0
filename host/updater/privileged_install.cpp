/*
 * Installs a package by running the package manager through up to three ways of becoming root.
 * install_package checks the payload first, so a file of the wrong format never reaches a root
 * command. Each attempt has three outcomes: an error means the program could not be started and
 * ends the install, true means success, and false moves on to the next way.
 */
#include "host/updater/privileged_install.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "host/updater/program_run.hpp"
#include "host/updater/secret_text.hpp"

namespace veloran {
namespace {

constexpr const char* kPasswordPrompt = "Enter your password to install the update:";

// The arguments go to the program as a list with no shell between, so the path needs no quoting.
std::vector<std::string> install_command(const PackageDir& dir) {
  if (dir.format() == PackageFormat::deb) return {"dpkg", "-i", dir.payload_path()};
  return {"rpm", "-U", dir.payload_path()};
}

std::vector<std::string> prefixed(std::vector<std::string> prefix, const std::vector<std::string>& command) {
  prefix.insert(prefix.end(), command.begin(), command.end());
  return prefix;
}

// Prompts end their output with a newline: for "abc\n", first is 0 and the last kept index is 2,
// giving 3 characters.
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The desktop has one of the two prompts; a prompt that is missing counts
// like one that was cancelled.
bool ask_password(SecretText& password) {
  SecretText answer;
  // kdialog runs only if zenity gave no answer, and read_program_output empties answer before each
  // run.
  bool given = read_program_output({"zenity", "--password", "--title=Authentication Required",
                                    std::string("--text=") + kPasswordPrompt},
                                   answer) ||
               read_program_output({"kdialog", "--password", kPasswordPrompt}, answer);
  if (given) password.assign(trimmed(answer.view()));
  return given;
}

}  // namespace

Result<void> install_package(const PackageDir& dir) {
  if (auto valid = check_package_payload(dir.format(), dir.payload_path()); !valid) return valid;
  auto command = install_command(dir);

  auto through_pkexec = run_program(prefixed({"pkexec"}, command));
  if (!through_pkexec) return through_pkexec.error();
  if (*through_pkexec) return {};

  SecretText password;
  if (!ask_password(password)) return make_error(kAuthenticationFailedMessage);
  // The password travels only on sudo's standard input, never in its
  // arguments or environment.
  SecretText sudo_input(password.view(), "\n");
  // sudo_input now holds its own copy, with the newline that ends the line sudo reads, so this one
  // can go before the command starts.
  password.wipe();
  auto through_sudo_s = run_program(prefixed({"sudo", "-S"}, command), &sudo_input);
  sudo_input.wipe();
  if (!through_sudo_s) return through_sudo_s.error();
  if (*through_sudo_s) return {};

  auto through_sudo = run_program(prefixed({"sudo"}, command));
  if (!through_sudo) return through_sudo.error();
  if (*through_sudo) return {};
  return make_error(kInstallFailedMessage);
}

}  // namespace veloran
