#pragma once
// What the session-bus clients here share: telling a cancelled call from a
// failed one, and user data that holds its object weakly, so that a callback
// GLib still delivers after the object went finds nothing to touch.

#include <gio/gio.h>

#include <memory>

#include "host/base/glib_ptr.hpp"

namespace veloran {

inline bool cancelled(const GErrorPtr& error) {
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

template <typename State>
gpointer weak_user_data(const std::shared_ptr<State>& state) {
  return new std::weak_ptr<State>(state);
}

template <typename State>
void free_weak_user_data(gpointer data) {
  delete static_cast<std::weak_ptr<State>*>(data);
}

template <typename State>
std::shared_ptr<State> lock_user_data(gpointer data) {
  return static_cast<std::weak_ptr<State>*>(data)->lock();
}

}  // namespace veloran
