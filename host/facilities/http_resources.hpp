#pragma once
// What the HTTP client keeps in the ResourceTable, and the small helpers its
// async operations share. Internal to the client's own files.

#include <libsoup/soup.h>

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "host/base/glib_ptr.hpp"
#include "host/base/stderr_writer.hpp"

namespace veloran {

// A prepared request. It stays in the table while it is being sent, so that
// cancel can still reach it, and leaves when the response head arrives.
struct HttpRequestResource {
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  bool sending = false;
};

// A response body being read. The cancellable is the one the request was
// sent with: cancelling it fails a pending read and makes libsoup drop the
// connection. (Releasing the stream before its end drops it too, without
// draining the rest.) Released on the thread that sent the request: libsoup
// finishes a message on the context it was sent from.
struct HttpBodyResource {
  GObjectPtr<SoupMessage> message;
  GObjectPtr<GInputStream> stream;
  GObjectPtr<GCancellable> cancellable;
  bool reading = false;
};

inline std::string uri_string(GUri* uri) { return GCharPtr(g_uri_to_string(uri)).get(); }

// Runs `task` from an idle source on the caller's thread-default main
// context, so that a callback never runs inside the call that set it up.
void run_soon(std::function<void()> task);

// Runs `body` inside a C callback: an exception must not unwind through
// GLib, so it is reported on standard error and goes no further.
template <typename Body>
void run_in_c_callback(std::string_view where, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    write_stderr_line("[http] " + std::string(where) + ": " + e.what());
  } catch (...) {
    write_stderr_line("[http] " + std::string(where) + ": unknown exception");
  }
}

}  // namespace veloran
