#include "host/updater/program_run.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "host/base/glib_ptr.hpp"
#include "host/base/unique_fd.hpp"
#include "host/updater/os_error.hpp"

namespace veloran {
namespace {

std::vector<const char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<const char*> pointers;
  for (const auto& arg : argv) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);
  return pointers;
}

// A pipe already holding `input`, for the child's standard input. Writing
// before the child exists means no SIGPIPE if the child never reads. Input
// larger than the pipe's buffer fails instead of blocking for ever.
Result<UniqueFd> pipe_holding(std::string_view input) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
  UniqueFd read_end(ends[0]), write_end(ends[1]);
  if (fcntl(write_end.get(), F_SETFL, O_NONBLOCK) != 0) return os_error(errno);
  while (!input.empty()) {
    ssize_t n = write(write_end.get(), input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    input.remove_prefix(static_cast<size_t>(n));
  }
  return read_end;
}

// GLib hands captured output over in a buffer that only this caller holds;
// a prompt's output is a password, so it is wiped before it is freed.
struct WipedBytesDeleter {
  void operator()(GBytes* bytes) const {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data && size > 0) explicit_bzero(const_cast<char*>(data), size);
    g_bytes_unref(bytes);
  }
};
using WipedBytesPtr = std::unique_ptr<GBytes, WipedBytesDeleter>;

}  // namespace

Result<int> run_program(const std::vector<std::string>& argv, const SecretText* input) {
  auto launcher = GObjectPtr<GSubprocessLauncher>::adopt(
      g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                              G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
  if (input) {
    auto stdin_fd = pipe_holding(input->view());
    if (!stdin_fd) return stdin_fd.error();
    g_subprocess_launcher_take_stdin_fd(launcher.get(), stdin_fd->release());
  }
  GErrorPtr error;
  auto process = GObjectPtr<GSubprocess>::adopt(
      g_subprocess_launcher_spawnv(launcher.get(), c_argv(argv).data(), out_ptr(error)));
  if (!process) return make_error(error->message);
  // The launcher still holds the pipe's read end: let it go now, so the
  // child alone has it.
  launcher.reset();
  if (!g_subprocess_wait(process.get(), nullptr, out_ptr(error))) return make_error(error->message);
  if (!g_subprocess_get_if_exited(process.get())) return -1;
  return g_subprocess_get_exit_status(process.get());
}

bool read_program_output(const std::vector<std::string>& argv, SecretText& output) {
  output.wipe();
  GErrorPtr error;
  auto process = GObjectPtr<GSubprocess>::adopt(g_subprocess_newv(
      c_argv(argv).data(),
      static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      out_ptr(error)));
  if (!process) return false;
  GBytes* raw = nullptr;
  bool communicated = g_subprocess_communicate(process.get(), nullptr, nullptr, &raw, nullptr, out_ptr(error));
  WipedBytesPtr captured(raw);
  if (!communicated || !g_subprocess_get_successful(process.get())) return false;
  gsize size = 0;
  auto* data = captured ? static_cast<const char*>(g_bytes_get_data(captured.get(), &size)) : nullptr;
  output.assign(std::string_view(data ? data : "", size));
  return true;
}

}  // namespace veloran
