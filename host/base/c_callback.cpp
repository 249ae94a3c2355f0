/*
 * Puts a task off to the caller's thread-default main context: the function is moved to the heap,
 * given to an idle source, run once there and then deleted with the source.
 */
#include "host/base/c_callback.hpp"

#include <glib.h>

#include <memory>

namespace veloran {
namespace {

struct GSourceDeleter {
  void operator()(GSource* source) const { g_source_unref(source); }
};
struct GMainContextDeleter {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

gboolean run_task(gpointer data) {
  run_in_c_callback("run_soon", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void run_soon(std::function<void()> task) {
  std::unique_ptr<GMainContext, GMainContextDeleter> context(g_main_context_ref_thread_default());
  std::unique_ptr<GSource, GSourceDeleter> source(g_idle_source_new());
  // GLib calls delete_task whenever it drops the callback, so the heap copy is freed even if the
  // task never ran.
  g_source_set_callback(source.get(), run_task, new std::function<void()>(std::move(task)), delete_task);
  g_source_attach(source.get(), context.get());
}

}  // namespace veloran
