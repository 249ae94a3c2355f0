/*
 * Builds the notice as a tree of GTK widgets: an event box around a centred column that holds a
 * heading and the text with the reason. The style sheet finds these widgets by name and class, and
 * is installed for the screen when the first notice is made. The widgets are returned unshown, so
 * the caller has to add the notice to a window and show it.
 */
#include "host/shell/stopped_notice.hpp"

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

// Must match the id in the selectors of kNoticeCss, or the notice loses its colours.
constexpr const char* kNoticeName = "veloran-stopped-notice";

// The colours and type of the page's own error document.
constexpr const char* kNoticeCss = R"CSS(
#veloran-stopped-notice { background-color: #0a0d0b; }
#veloran-stopped-notice label { color: #d8e0da; font-size: 15px; }
#veloran-stopped-notice label.heading { font-size: 20px; font-weight: 600; }
)CSS";

// Once per screen; the selectors reach only the notice.
void style_notices() {
  static bool styled = false;
  GdkScreen* screen = gdk_screen_get_default();
  // Without a screen the flag stays false, so a later notice tries again.
  if (styled || !screen) return;
  auto provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), kNoticeCss, -1, nullptr);
  // The screen keeps its own reference, so the provider outlives this scope.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  styled = true;
}

GtkWidget* notice_label(const std::string& text) {
  GtkWidget* label = gtk_label_new(text.c_str());
  // Wrapping and the width limit work together: a long reason breaks at about 56 characters
  // instead of widening the window.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 56);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  // The reason is worth copying into a report.
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  return label;
}

}  // namespace

GtkWidget* stopped_notice_new(const std::string& reason) {
  style_notices();
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_start(column, 32);
  gtk_widget_set_margin_end(column, 32);
  GtkWidget* heading = notice_label("The deck stopped working");
  // Matches label.heading in kNoticeCss.
  gtk_style_context_add_class(gtk_widget_get_style_context(heading), "heading");
  gtk_box_pack_start(GTK_BOX(column), heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column),
                     notice_label("Its web process ended, and a new one cannot start here: " + reason +
                                  ". Close the window and start Veloran again."),
                     FALSE, FALSE, 0);
  // The event box paints the background across the whole window.
  GtkWidget* notice = gtk_event_box_new();
  gtk_widget_set_name(notice, kNoticeName);
  gtk_container_add(GTK_CONTAINER(notice), column);
  return notice;
}

}  // namespace veloran
