/*
 * Decides what the page may ask of the host: which operations, from which document and window, and
 * with which URLs. make_page_capability combines the fixed operation list with the window label
 * and service URLs from the configuration. check_call then tests a call's origin, window and
 * operation name, but never sees its arguments. URLs are a separate question, answered by
 * UrlScope::admit against allow and deny patterns. Both checks refuse by default: a name or URL
 * that nothing lists is turned down.
 */
#include "config/page_capability.hpp"

#include <algorithm>
#include <array>

#include "config/url_normalize.hpp"
#include "config/url_pattern.hpp"

namespace veloran {
namespace {

// The operations granted to the page, by facility. Most come with the
// window shell's default sets; only some are implemented by this host.
constexpr std::array<std::string_view, 124> kGrantedOperations{
    // application information (8)
    "app.version", "app.name", "app.shellVersion", "app.identifier", "app.bundleType",
    "app.registerListener", "app.removeListener", "app.supportsMultipleWindows",
    // events (4)
    "event.emit", "event.emitTo", "event.listen", "event.unlisten",
    // images (5)
    "image.fromRgba", "image.fromBytes", "image.fromPath", "image.rgba", "image.size",
    // menus (22)
    "menu.new", "menu.default", "menu.get", "menu.items", "menu.append", "menu.prepend",
    "menu.insert", "menu.remove", "menu.removeAt", "menu.popup", "menu.text", "menu.isChecked",
    "menu.isEnabled", "menu.setText", "menu.setChecked", "menu.setEnabled", "menu.setIcon",
    "menu.setAccelerator", "menu.setAsAppMenu", "menu.setAsWindowMenu", "menu.setAsHelpMenu",
    "menu.setAsWindowsMenu",
    // paths (8)
    "path.basename", "path.dirname", "path.extname", "path.isAbsolute", "path.join",
    "path.normalize", "path.resolve", "path.resolveDirectory",
    // resources (1)
    "resources.close",
    // tray (12)
    "tray.new", "tray.getById", "tray.removeById", "tray.setIcon", "tray.setIconAsTemplate",
    "tray.setMenu", "tray.setShowMenuOnLeftClick", "tray.setMenuOnLeftClick", "tray.setTempDirPath",
    "tray.setTitle", "tray.setTooltip", "tray.setVisible",
    // web views: queries only (4)
    "webview.list", "webview.position", "webview.size", "webview.toggleDevtools",
    // windows: queries only, plus the maximise toggle of drag regions (28)
    "window.activityName", "window.title", "window.theme", "window.scaleFactor",
    "window.sceneIdentifier", "window.innerPosition", "window.outerPosition", "window.innerSize",
    "window.outerSize", "window.cursorPosition", "window.currentMonitor", "window.primaryMonitor",
    "window.availableMonitors", "window.monitorFromPoint", "window.getAll", "window.isAlwaysOnTop",
    "window.isClosable", "window.isDecorated", "window.isEnabled", "window.isFocused",
    "window.isFullscreen", "window.isMaximizable", "window.isMaximized", "window.isMinimizable",
    "window.isMinimized", "window.isResizable", "window.isVisible", "window.internalToggleMaximize",
    // deep link (1)
    "deepLink.getCurrent",
    // dialogs (3)
    "dialog.message", "dialog.open", "dialog.save",
    // HTTP, all under the HTTP scope (5)
    "http.open", "http.send", "http.readBody", "http.cancel", "http.cancelBody",
    // opener (2)
    "opener.openUrl", "opener.revealItemInDir",
    // process (2)
    "process.exit", "process.restart",
    // secret store (3)
    "secrets.read", "secrets.write", "secrets.remove",
    // updater (4)
    "updater.check", "updater.download", "updater.install", "updater.downloadAndInstall",
    // clearance from the desktop: notifications and the window's urgency hint (3)
    "notifications.show", "notifications.close", "window.setAttention",
    // the session journal (9)
    "journal.begin", "journal.record", "journal.decision", "journal.end", "journal.state", "journal.sessions",
    "journal.delete", "journal.export", "journal.retention",
};

}  // namespace

// Matching runs on the normalised URL, and that same text is returned, so a caller that uses the
// result opens exactly what was checked. A URL that cannot be normalised is refused before any
// pattern is tried.
std::optional<std::string> UrlScope::admit(std::string_view url) const {
  const auto normal = normalize_url(url);
  if (!normal) return std::nullopt;
  const auto matches = [&](const std::string& pattern) { return url_matches_pattern(pattern, *normal); };
  // Deny wins over allow. An empty allow list admits nothing, since any_of over no patterns is
  // false, while an empty deny list blocks nothing.
  if (!std::any_of(allow.begin(), allow.end(), matches) || std::any_of(deny.begin(), deny.end(), matches)) {
    return std::nullopt;
  }
  return normal->text;
}

// Drops the normalised text, so code that goes on to use the URL should take it from admit
// instead.
bool UrlScope::allows(std::string_view url) const { return admit(url).has_value(); }

// Names are compared whole and case-sensitively, with no prefixes or wildcards: "window.title"
// being listed does not grant "window.setTitle".
bool PageCapability::grants(std::string_view operation) const {
  return std::find(granted_operations.begin(), granted_operations.end(), operation) != granted_operations.end();
}

bool is_page_origin_url(std::string_view url) {
  const std::string_view origin = kPageOrigin;
  if (!url.starts_with(origin)) return false;
  const std::string_view rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The first failing test supplies the error text, so a foreign document is reported as such even
// if the operation is not granted either.
Result<void> PageCapability::check_call(std::string_view operation, const Caller& caller) const {
  const std::string refusal = std::string(operation) + " not allowed";
  if (!is_page_origin_url(caller.document_url)) return make_error(refusal + ": the calling document is not the page");
  // Despite its name, window_pattern is compared for equality here, so a "*" in it would not act
  // as a wildcard.
  if (caller.window_label != window_pattern) return make_error(refusal + " in window " + caller.window_label);
  if (!grants(operation)) return make_error(refusal + ": the page holds no grant for it");
  return {};
}

PageCapability make_page_capability(const AppConfig& config) {
  PageCapability capability;
  capability.granted_operations.assign(kGrantedOperations.begin(), kGrantedOperations.end());
  capability.window_pattern = config.window.label;
  // Only these two service bases enter the HTTP scope; authorize_url and relay_url are not added
  // to it.
  capability.http_scope.allow = {scope_pattern_under(config.services.auth_api_base_url),
                                 scope_pattern_under(config.services.account_api_base_url)};
  // These patterns go by scheme, so web links to any host are meant to match, while a scheme
  // without an entry, such as file:, has nothing to admit it.
  capability.opener_scope.allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return capability;
}

}  // namespace veloran
