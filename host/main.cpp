// veloran-cockpit: the desktop host. This file is the startup order and
// nothing else.

#include "host/base/stderr_writer.hpp"
#include "host/daemon/daemon_supervisor.hpp"
#include "host/facilities/facilities.hpp"
#include "host/facilities/sign_in/sign_in_handoff.hpp"
#include "host/shell/app.hpp"
#include "host/shell/host_context.hpp"
#include "host/shell/page_fonts.hpp"

using namespace veloran;

int main(int argc, char** argv) {
  ProcessArgs process = ProcessArgs::capture(argc, argv);

  AppBuilder builder;
  builder.facility(make_shell_facility())
      .facility(make_dialog_facility())
      .facility(make_http_facility())
      .facility(make_opener_facility())
      .facility(make_deep_link_facility())
      .facility(make_process_facility())
      .facility(make_updater_facility())
      .facility(make_secrets_facility())
      .facility(make_window_attention_facility())
      .facility(make_notifications_facility())
      .facility(make_journal_facility());

  DaemonChild daemon_child;
  builder.setup([&daemon_child](App& app) { spawn_daemon(app.process().executable, daemon_child); });

  const std::unique_ptr<HostContext> context = assemble_host_context();

  // A sign-in callback goes to the window waiting for it, when there is one;
  // then this process has nothing to show.
  if (hand_off_start_url(process.args, context->config.identity.identifier)) return 0;

  // Before GTK and its threads: this sets the environment the web processes
  // inherit, and the sandbox's trial run goes on while GTK starts.
  process.page_fonts = offer_page_fonts(*context->assets, context->config.identity.identifier);
  process.sandbox_trial = std::make_shared<SandboxTrial>(SandboxTools{}.bwrap);

  auto app = builder.build(*context, std::move(process));
  if (!app) {
    write_stderr_line("[cockpit] error while building Veloran cockpit: " + app.error().message);
    return 101;
  }

  return (*app)->run([&daemon_child](App&, const RunEvent& event) {
    if (event.kind == RunEventKind::Exit) kill_daemon(daemon_child);
  });
}
