#include "host/shell/app.hpp"

#include <signal.h>
#include <spawn.h>

#include <cstdlib>
#include <cstring>

#include "host/base/stderr_writer.hpp"
#include "host/facilities/app_info.hpp"
#include "host/shell/color_scheme.hpp"
#include "host/shell/display_loss.hpp"
#include "host/shell/main_window.hpp"
#include "host/shell/web_context.hpp"
#include "host/updater/appimage_target.hpp"

extern char** environ;

namespace veloran {
namespace {

constexpr size_t kWorkerThreads = 4;

// The desktop's preference becomes GTK's, which the window and its web view
// follow.
void prefer_color_scheme(ColorScheme scheme) {
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == ColorScheme::PreferDark, nullptr);
  }
}

}  // namespace

App::App(const HostContext& context, ProcessArgs process, std::vector<std::unique_ptr<Facility>> facilities,
         SetupHook setup)
    : context_(context),
      process_(std::move(process)),
      facilities_(std::move(facilities)),
      setup_(std::move(setup)),
      workers_(kWorkerThreads),
      // No application id: the application claims no bus name, so every start
      // is an independent instance with its own window and daemon.
      gtk_app_(GObjectPtr<GtkApplication>::adopt(gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE))) {}

App::~App() = default;

Result<void> App::init_facilities() {
  register_app_info_operations(*this);
  operations_.add("resources.close", [this](const Json& args, Reply reply) {
    reply(done_or_error(resources_.close(args.at("rid").get<ResourceId>())));
  });
  for (const auto& facility : facilities_) {
    if (auto ok = facility->init(*this); !ok) return ok;
  }
  return {};
}

int App::run(RunEventCallback callback) {
  callback_ = std::move(callback);
  g_signal_connect(gtk_app_.get(), "activate",
                   G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<App*>(self)->on_ready(); }), this);
  // The arguments stay with the host (deep links, restart); GApplication
  // would refuse them as files to open.
  g_application_run(G_APPLICATION(gtk_app_.get()), 0, nullptr);

  // Work still in flight (asset requests, operations) finishes now, its
  // answers delivered on this thread while the window and the web context
  // they go to still exist.
  workers_.stop();
  run_queued_on_main();
  exit_requested_ = true;  // windows closed from here on are part of the stop
  dispatch({RunEventKind::Exit, exit_code_});
  automation_windows_.clear();
  main_window_.reset();
  web_context_.reset();
  color_scheme_.reset();
  if (restart_) {
    relaunch();
    return 0;
  }
  return exit_code_;
}

void App::on_ready() {
  say_when_the_display_goes();
  set_default_window_icon();
  color_scheme_ = std::make_unique<ColorSchemeFollower>(prefer_color_scheme);
  web_context_ = std::make_unique<PageWebContext>(*this);
  if (process_.automation) {
    // WebDriver asks for the window once its session starts; keep the
    // application alive until then.
    waiting_for_automation_ = true;
    g_application_hold(G_APPLICATION(gtk_app_.get()));
  } else {
    main_window_ = std::make_unique<MainWindow>(*this, gtk_app_.get(), web_context_->create_view(false),
                                                WindowRole::Main, [this] { on_window_closed(); });
    main_window_->load_page();
  }
  if (setup_) setup_(*this);
  dispatch({RunEventKind::Ready, std::nullopt});
}

void App::adopt_automation_view(GtkWidget* view) {
  if (!main_window_) {
    main_window_ = std::make_unique<MainWindow>(*this, gtk_app_.get(), WEBKIT_WEB_VIEW(view), WindowRole::Main,
                                                [this] { on_window_closed(); });
    main_window_->load_page();
  } else {
    // Never in place of the main window: replacing it would close it, and
    // with it the program.
    std::erase_if(automation_windows_, [](const auto& window) { return !window->gtk_window(); });
    automation_windows_.push_back(std::make_unique<MainWindow>(*this, gtk_app_.get(), WEBKIT_WEB_VIEW(view),
                                                               WindowRole::Automation,
                                                               [this] { on_window_closed(); }));
  }
  if (waiting_for_automation_) {
    waiting_for_automation_ = false;
    g_application_release(G_APPLICATION(gtk_app_.get()));
  }
}

// The last window closing ends the program; any other closes on its own.
void App::on_window_closed() {
  if (exit_requested_ || main_gtk_window()) return;
  for (const auto& window : automation_windows_) {
    if (window->gtk_window()) return;
  }
  request_exit(0);
}

GtkWindow* App::main_gtk_window() const { return main_window_ ? main_window_->gtk_window() : nullptr; }

std::optional<std::string> App::web_process_obstacle() const {
  return web_context_ ? web_context_->web_process_obstacle() : std::nullopt;
}

void App::emit_to_page(const std::string& channel, const Json& payload) {
  if (main_window_) main_window_->emit(channel, payload);
}

void App::request_exit(int code) {
  exit_requested_ = true;
  exit_code_ = code;
  dispatch({RunEventKind::ExitRequested, code});
  g_application_quit(G_APPLICATION(gtk_app_.get()));
}

void App::request_restart() {
  restart_ = true;
  request_exit(0);
}

void App::dispatch(const RunEvent& event) {
  for (const auto& facility : facilities_) facility->on_run_event(*this, event);
  if (callback_) callback_(*this, event);
}

// Starts the program again with the arguments it was given: the AppImage
// file when running from one (APPIMAGE, as checked at start), else this
// executable.
void App::relaunch() const {
  std::string target;
  if (const auto& appimage = trusted_appimage()) {
    target = *appimage;
  } else if (process_.executable) {
    target = process_.executable->string();
  } else {
    write_stderr_line("[cockpit] restart failed: " + process_.executable.error().message);
    return;
  }
  std::vector<char*> argv{target.data()};
  std::vector<std::string> args = process_.args;
  // Driven by WebDriver, the new instance is driven too: it inherits the
  // driver's inspector server address, where a driver can take it over.
  if (process_.automation) args.insert(args.begin(), "--automation");
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, target.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) write_stderr_line("[cockpit] restart failed: " + std::string(std::strerror(rc)));
}

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(const HostContext& context, ProcessArgs process) {
  auto app = std::make_unique<App>(context, std::move(process), std::move(facilities_), std::move(setup_));
  if (auto ok = app->init_facilities(); !ok) return ok.error();
  return app;
}

}  // namespace veloran
