#pragma once
// The running application: the GTK application and its main loop, the one
// window, the facilities and the run events.

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "host/base/glib_ptr.hpp"
#include "host/shell/facility.hpp"
#include "host/shell/host_context.hpp"
#include "host/shell/operations.hpp"
#include "host/shell/process_args.hpp"
#include "host/shell/resource_table.hpp"
#include "host/shell/run_event.hpp"
#include "host/shell/worker_pool.hpp"

namespace veloran {

class ColorSchemeFollower;
class MainWindow;
class PageWebContext;

using SetupHook = std::function<void(App&)>;
using RunEventCallback = std::function<void(App&, const RunEvent&)>;

class App {
 public:
  App(const HostContext& context, ProcessArgs process, std::vector<std::unique_ptr<Facility>> facilities,
      SetupHook setup);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Initialises the facilities in order; the first failure is the error.
  Result<void> init_facilities();

  // Runs the main loop; returns the exit status once Exit has been handled
  // (and a requested restart launched).
  int run(RunEventCallback callback);

  const HostContext& context() const { return context_; }
  const AppConfig& config() const { return context_.config; }
  const ProcessArgs& process() const { return process_; }
  OperationTable& operations() { return operations_; }
  WorkerPool& workers() { return workers_; }
  ResourceTable& resources() { return resources_; }

  // The main window, for dialogs that belong to it; null before it exists
  // and after it has closed.
  GtkWindow* main_gtk_window() const;

  // Why WebKit could not start a new web process for the page now, or
  // nullopt when it can.
  std::optional<std::string> web_process_obstacle() const;

  // Sends `payload` to the page's listeners of `channel`, in call order.
  void emit_to_page(const std::string& channel, const Json& payload);

  void request_exit(int code);
  void request_restart();

  // Puts a view of the automation session in a window: the first becomes the
  // main window, any later one (WebDriver's new window) opens beside it.
  void adopt_automation_view(GtkWidget* view);

 private:
  void on_ready();
  void on_window_closed();
  void dispatch(const RunEvent& event);
  void relaunch() const;

  const HostContext& context_;
  ProcessArgs process_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupHook setup_;
  RunEventCallback callback_;
  OperationTable operations_;
  ResourceTable resources_;
  WorkerPool workers_;
  GObjectPtr<GtkApplication> gtk_app_;
  std::unique_ptr<ColorSchemeFollower> color_scheme_;
  std::unique_ptr<PageWebContext> web_context_;
  std::unique_ptr<MainWindow> main_window_;
  std::vector<std::unique_ptr<MainWindow>> automation_windows_;
  int exit_code_ = 0;
  bool exit_requested_ = false;
  bool restart_ = false;
  bool waiting_for_automation_ = false;
};

class AppBuilder {
 public:
  AppBuilder& facility(std::unique_ptr<Facility> facility);
  AppBuilder& setup(SetupHook hook);

  // Creates the GTK application (with no application id, so any number of
  // instances run side by side) and initialises every facility in order.
  Result<std::unique_ptr<App>> build(const HostContext& context, ProcessArgs process);

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupHook setup_;
};

}  // namespace veloran
