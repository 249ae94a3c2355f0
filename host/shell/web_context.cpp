#include "host/shell/web_context.hpp"

#include <gdk/gdkx.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/page_capability.hpp"
#include "host/base/stderr_writer.hpp"
#include "host/shell/app.hpp"
#include "host/shell/gl_devices.hpp"
#include "host/shell/ipc_scripts.hpp"
#include "host/shell/page_scheme.hpp"
#include "host/shell/web_sandbox.hpp"
#include "host/shell/webkit_ptr.hpp"

namespace veloran {
namespace {

const std::string kPageUrlPattern = std::string(kPageOrigin) + "/*";

// WebDriver takes a screenshot at the page's next paint, and a page drawn in
// software paints only when something on it changes. Under automation one
// pixel in the window's corner therefore alternates between two shades one
// step apart, once a second, so that a screenshot of an idle page does not
// wait forever; one pixel, not the whole window, so that a measured page
// paints as it would without automation.
constexpr const char* kAutomationPaintScript = R"JS((() => {
  let mark = null;
  let odd = false;
  setInterval(() => {
    if (mark === null || !mark.isConnected) {
      mark = document.createElement('div');
      mark.setAttribute('aria-hidden', 'true');
      mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.appendChild(mark);
    }
    odd = !odd;
    mark.style.backgroundColor = odd ? '#0a0d0b' : '#0b0d0b';
  }, 1000);
})();)JS";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Decided once per process, before the first view exists, and said on
// standard error so a slow or blank window can be traced to it.
Rendering pick_rendering() {
  const RenderingChoice choice =
      choose_rendering(environment("VELORAN_RENDERING"), probe_gl_devices(), environment("LIBGL_ALWAYS_SOFTWARE"));
  if (choice.notice) write_stderr_line(*choice.notice);
  write_stderr_line(rendering_line(choice));
  return choice.rendering;
}

// What the sandbox needs here and now: the session bus of the environment
// and, on X11, the window's display.
SandboxTools sandbox_tools() {
  SandboxTools tools;
  tools.session_bus = environment("DBUS_SESSION_BUS_ADDRESS");
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) tools.x11_display = gdk_display_get_name(display);
  return tools;
}

void add_page_script(WebKitUserContentManager* manager, const char* source, const char* world) {
  const char* allow[] = {kPageUrlPattern.c_str(), nullptr};
  UserScriptPtr script(world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                                world, allow, nullptr)
                             : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow,
                                                      nullptr));
  webkit_user_content_manager_add_script(manager, script.get());
}

// The window only ever shows the page: navigations of any frame to another
// origin are ignored (links to the outside go to the system browser), and
// nothing opens a new web view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const std::string uri = webkit_uri_request_get_uri(request);
  if (is_page_origin_url(uri) || uri.starts_with("about:")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

PageWebContext::PageWebContext(App& app)
    : app_(app),
      context_(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new())),
      rendering_(pick_rendering()) {
  sandboxed_ = sandbox_web_processes();
  // One single-page app from a private scheme: there is no other page whose
  // resources would be worth keeping in memory.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_page_scheme(context_.get(), app_);
  if (app_.process().automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

WebKitWebView* PageWebContext::create_view(bool controlled_by_automation) {
  auto manager = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  add_page_script(manager.get(), kIpcRelayScript, kIpcWorld);
  add_page_script(manager.get(), kIpcPageScript, nullptr);
  add_page_script(manager.get(), kLinkClickScript, nullptr);
  // The page paces its decorative motion to how it is drawn.
  add_page_script(manager.get(),
                  rendering_ == Rendering::Gpu ? "document.documentElement.dataset.rendering = 'gpu';"
                                               : "document.documentElement.dataset.rendering = 'cpu';",
                  nullptr);
  // The page's fonts are the system's: its stylesheet then names no font files.
  if (app_.process().page_fonts) {
    add_page_script(manager.get(), "document.documentElement.dataset.fonts = 'system';", nullptr);
  }
  if (controlled_by_automation && rendering_ == Rendering::Cpu) {
    add_page_script(manager.get(), kAutomationPaintScript, nullptr);
  }
  // Given at construction, so the view is set up for one way of drawing.
  auto settings = GObjectPtr<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_hardware_acceleration_policy(settings.get(), rendering_ == Rendering::Gpu
                                                                       ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                                            settings.get(), "user-content-manager", manager.get(),
                                            "is-controlled-by-automation", controlled_by_automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  return view;
}

// Before any view (WebKit starts its network process with the first): the
// page's process runs in WebKit's sandbox wherever bwrap can make one, and
// the start says when it cannot. The trial run of bwrap began when the
// process started, beside GTK's start.
bool PageWebContext::sandbox_web_processes() {
  const std::shared_ptr<SandboxTrial>& started = app_.process().sandbox_trial;
  const std::optional<std::string> obstacle =
      started ? started->obstacle(sandbox_tools()) : web_sandbox_obstacle(sandbox_tools());
  if (obstacle) {
    write_stderr_line(sandbox_off_line(*obstacle));
    return false;
  }
  webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
  if (app_.process().page_fonts) {
    webkit_web_context_add_path_to_sandbox(context_.get(), app_.process().page_fonts->c_str(), TRUE);
  }
  return true;
}

// WebKit makes the sandbox anew for every web process it starts, and ends
// the program when it cannot (a web process without its X display ends at
// once, which its launcher takes for a failed start). A session bus that
// went away is no such end: the bus proxy goes without it and the web
// process starts all the same, so only the start looks at the bus.
std::optional<std::string> PageWebContext::web_process_obstacle() const {
  if (!sandboxed_) return std::nullopt;
  SandboxTools tools = sandbox_tools();
  tools.session_bus.reset();
  return web_sandbox_obstacle(tools);
}

void PageWebContext::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto& context = *static_cast<PageWebContext*>(self);
  ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "veloran-cockpit");
  const VersionNumbers& version = context.app_.context().config.identity.version_numbers;
  webkit_application_info_set_version(info.get(), version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), &context);
}

WebKitWebView* PageWebContext::on_create_automation_view(WebKitAutomationSession*, gpointer self) {
  auto& context = *static_cast<PageWebContext*>(self);
  WebKitWebView* view = context.create_view(true);
  context.app_.adopt_automation_view(GTK_WIDGET(view));
  return view;
}

}  // namespace veloran
