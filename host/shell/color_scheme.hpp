#pragma once
// Follows the desktop's light/dark preference from the desktop portal
// (org.freedesktop.appearance color-scheme), now and when it changes. With no
// portal on the session bus nothing is reported and the window keeps GTK's
// own theme.

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "host/base/glib_ptr.hpp"
#include "host/shell/color_scheme_value.hpp"

namespace veloran {

class ColorSchemeFollower {
 public:
  using Listener = std::function<void(ColorScheme)>;

  // `listener` hears the preference read at start and every change, on the
  // thread of the default main context.
  explicit ColorSchemeFollower(Listener listener);
  ~ColorSchemeFollower();
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

 private:
  static void on_bus(GObject*, GAsyncResult* result, gpointer self);
  static void on_read(GObject* source, GAsyncResult* result, gpointer self);
  static void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                 GVariant* parameters, gpointer listener);

  // Shared with the signal subscription, which may still deliver a signal
  // after it has been cancelled, and frees its copy when done.
  std::shared_ptr<Listener> listener_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
};

}  // namespace veloran
