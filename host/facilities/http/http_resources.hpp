#pragma once
// What the HTTP client keeps in the ResourceTable, and the small helpers its
// async operations share. Internal to the client's own files.

#include <libsoup/soup.h>

#include <functional>
#include <string>
#include <string_view>

#include "host/base/c_callback.hpp"
#include "host/base/glib_ptr.hpp"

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

}  // namespace veloran
