// The yardstick for the shell's start-up: one GTK window with one web view that
// loads the same embedded page from the same custom scheme, and nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>

extern const unsigned char start_page[];
extern const std::size_t start_page_size;

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_strcmp0(webkit_uri_scheme_request_get_path(request), "/index.html") != 0) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // Static bytes: the stream needs no copy and nothing to free.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      start_page, static_cast<gssize>(start_page_size), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(start_page_size),
                                   "text/html");
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "palvo", serve, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Ketra Palvo");
  gtk_window_set_default_size(GTK_WINDOW(window), 1150, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "palvo://palvo.localhost/index.html");

  gtk_main();
  return 0;
}
