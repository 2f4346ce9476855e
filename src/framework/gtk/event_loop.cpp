#include "framework/gtk/event_loop.hpp"

#include <glib-unix.h>
#include <glib.h>

#include "framework/gtk/main_thread.hpp"

namespace fw::gtk {

namespace {

template <class F>
void destroy(gpointer data) {
  delete static_cast<F*>(data);
}

// GLib holds the callback's data until a running call has returned, so a
// source may cancel itself from inside it.
class MainContextLoop final : public EventLoop {
 public:
  SourceId watch_readable(os::NativeHandle handle, std::function<bool()> on_ready) override {
    using F = std::function<bool()>;
    GSource* source =
        g_unix_fd_source_new(handle, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    GUnixFDSourceFunc ready = [](int, GIOCondition, gpointer data) -> gboolean {
      return (*static_cast<F*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    };
    // GLib's own G_SOURCE_FUNC: the source calls it with its own signature.
    g_source_set_callback(source,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ready)),
                          new F(std::move(on_ready)), destroy<F>);
    return attach(source);
  }

  SourceId run_after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    using F = std::function<void()>;
    GSource* source =
        g_timeout_source_new(static_cast<guint>(std::max<long long>(delay.count(), 0)));
    g_source_set_callback(
        source,
        +[](gpointer data) -> gboolean {
          (*static_cast<F*>(data))();
          return G_SOURCE_REMOVE;
        },
        new F(std::move(fire)), destroy<F>);
    return attach(source);
  }

  void cancel(SourceId id) override {
    if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
  }

  bool post(std::function<void()> work) override { return post_to_main(std::move(work)); }

 private:
  static SourceId attach(GSource* source) {
    SourceId id = g_source_attach(source, nullptr);
    g_source_unref(source);
    return id;
  }
};

}  // namespace

std::shared_ptr<EventLoop> main_context_loop() { return std::make_shared<MainContextLoop>(); }

}  // namespace fw::gtk
