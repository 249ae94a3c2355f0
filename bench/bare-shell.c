/* bare-shell: the smallest WebKitGTK host, as a baseline for the cockpit.
 * One GTK 3 window of the cockpit's size holding one WebKitWebView with
 * default settings, loading the URL given as its last argument. With
 * --no-acceleration the view draws in software, as the cockpit does where
 * it picks "cpu" rendering.
 *
 *   bare-shell [--no-acceleration] URL
 *
 *   cc -O2 -o bare-shell bare-shell.c $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean software = argc == 3 && g_str_equal(argv[1], "--no-acceleration");
  if (argc != 2 && !software) {
    g_printerr("usage: bare-shell [--no-acceleration] URL\n");
    return 64;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Veloran bare shell");
  gtk_window_set_default_size(GTK_WINDOW(window), 1240, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view = webkit_web_view_new();
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[argc - 1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
