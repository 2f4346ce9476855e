#include "framework/gtk/main_thread.hpp"

#include <glib.h>

namespace fw::gtk {

namespace {
std::atomic<bool> closed{false};

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool post_to_main(std::function<void()> work) {
  if (closed.load()) return false;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(work)), destroy);
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return true;
}

void mark_loop_closed() { closed.store(true); }
bool loop_closed() { return closed.load(); }

}  // namespace fw::gtk
