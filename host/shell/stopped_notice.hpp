#pragma once
// The host's own "the deck stopped working" notice, drawn by GTK: for when
// not even the plain error document can be shown, because no web process
// can start to show it.

#include <gtk/gtk.h>

#include <string>

namespace veloran {

// A new (floating) widget that tells the person the page is gone, why
// (`reason`, a sentence without its full stop) and what to do.
GtkWidget* stopped_notice_new(const std::string& reason);

}  // namespace veloran
