#include "framework/gtk/webview_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <vector>

#include "framework/app_page.hpp"
#include "framework/content_disposition.hpp"
#include "framework/gtk/main_thread.hpp"
#include "framework/gtk/page_menu.hpp"
#include "framework/script_queue.hpp"
#include "framework/user_activation.hpp"

namespace fw::gtk {

namespace {

constexpr const char* command_handler_name = "palvo";

// No page gets a frame or an embedded document: the engine asks no hook which
// frame a navigation is for, so a frame's load could not be told from the
// window's own. Blocked here, a frame's load never reaches the policy. With
// 'self' the engine lets the https form of the page's own host and port
// through, so nothing narrower holds.
constexpr const char* page_frame_policy = "frame-src 'none'; object-src 'none'";

std::string app_page_address(const std::string& page) {
  std::string path = page;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return std::string(app_page_scheme) + "://" + std::string(app_page_host) + path;
}

void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such app page");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::string content_type_of(std::string_view path) {
  auto ends_with = [&](std::string_view s) {
    return path.size() >= s.size() && path.substr(path.size() - s.size()) == s;
  };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".js")) return "text/javascript";
  if (ends_with(".png")) return "image/png";
  if (ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// App pages come from the embedded table only: nothing is read from disk.
void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
  const auto* system = static_cast<const WindowSystem*>(data);
  auto address = url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!address || address->host() != app_page_host || !system->assets) {
    finish_not_found(request);
    return;
  }
  std::string path(address->path());
  if (path == "/") path = "/index.html";
  auto body = system->assets->get(path);
  if (!body) {
    finish_not_found(request);
    return;
  }
  auto size = static_cast<gssize>(body->size());
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body->data(), body->size()), size, g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type_of(path).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// A download never gets a place to write to: refused before the engine has
// picked a file name, so no file is made, changed or removed.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

// Whatever started it: an attachment, a download link, a blob, the engine.
void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  webkit_download_cancel(download);
}

constexpr const char* window_mark = "kp-webview-window";

// A modal dialog's grab makes GTK drop the close of every other window of
// its group. Closing one of ours must end it all the same, dialog or not.
void dispatch_event(GdkEvent* event, gpointer) {
  if (gdk_event_get_event_type(event) == GDK_DELETE) {
    GtkWidget* widget = gtk_get_event_widget(event);
    if (widget && GTK_IS_WINDOW(widget) && g_object_get_data(G_OBJECT(widget), window_mark)) {
      GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(widget)));
      if (grab && gtk_widget_get_toplevel(grab) != widget) {
        gtk_widget_destroy(widget);
        return;
      }
    }
  }
  gtk_main_do_event(event);
}

WebKitWebContext* shared_context(const WindowSystem* system) {
  static WebKitWebContext* context = [&] {
    WebKitWebContext* c = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(c, std::string(app_page_scheme).c_str(), serve_app_page,
                                           const_cast<WindowSystem*>(system), nullptr);
    g_signal_connect(c, "download-started", G_CALLBACK(refuse_download), nullptr);
    gdk_event_handler_set(dispatch_event, nullptr, nullptr);
    return c;
  }();
  return context;
}

class WebviewWindow final : public NativeWindow,
                            public std::enable_shared_from_this<WebviewWindow> {
 public:
  WebviewWindow(WindowOptions options, std::shared_ptr<const WindowSystem> system)
      : options_(std::move(options)), system_(std::move(system)) {}

  const std::string& label() const override { return options_.label; }

  Result<void> navigate(const url::Url& address) override {
    return post([address = address.href()](WebviewWindow& w) {
      w.scripts_.load_requested(address);
      webkit_web_view_load_uri(w.view_, address.c_str());
    });
  }

  Result<void> eval(std::string script) override {
    return post([script = std::move(script)](WebviewWindow& w) mutable {
      if (auto now = w.scripts_.submit(std::move(script))) w.run_script(*now);
    });
  }

  Result<void> set_focus() override {
    return post([](WebviewWindow& w) {
      if (GdkWindow* gdk = gtk_widget_get_window(w.window_))
        gdk_window_focus(gdk, GDK_CURRENT_TIME);
    });
  }

  // Main thread.
  void create() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(system_.get()), "user-content-manager",
        content, "default-content-security-policy", page_frame_policy, nullptr));
    g_object_unref(content);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, command_handler_name, nullptr);
    g_signal_connect(content, "script-message-with-reply-received", G_CALLBACK(on_command), this);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    // window.open reaches the hook only from the user's own click, as a
    // browser's popup blocking has it; the engine drops the others.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
    g_signal_connect(view_, "run-file-chooser", G_CALLBACK(on_file_chooser), this);
    g_signal_connect(view_, "run-color-chooser", G_CALLBACK(on_color_chooser), this);
    // Seen before the engine gets them: input a page's script cannot make.
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_user_input), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_user_input), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), options_.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(options_.inner_width),
                                static_cast<int>(options_.inner_height));
    if (system_->icon.rgba.size() == std::size_t{system_->icon.width} * system_->icon.height * 4 &&
        system_->icon.width > 0) {
      GdkPixbuf* icon = gdk_pixbuf_new_from_data(
          system_->icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
          static_cast<int>(system_->icon.width), static_cast<int>(system_->icon.height),
          static_cast<int>(system_->icon.width * 4), nullptr, nullptr);
      gtk_window_set_icon(GTK_WINDOW(window_), icon);
      g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_object_set_data(G_OBJECT(window_), window_mark, this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    self_ = shared_from_this();  // the GTK window keeps us alive until it is destroyed
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(view_, app_page_address(options_.app_page).c_str());
  }

 private:
  template <class F>
  Result<void> post(F work) {
    if (!alive_.load()) return make_error("the window is closed");
    std::weak_ptr<WebviewWindow> weak = weak_from_this();
    if (!post_to_main([weak, work = std::move(work)]() mutable {
          if (auto w = weak.lock(); w && w->view_) work(*w);
        }))
      return make_error("the event loop is closed");
    return {};
  }

  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void run_scripts(const std::vector<std::string>& scripts) {
    for (const auto& script : scripts)
      if (view_) run_script(script);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      self->scripts_.load_started();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->run_scripts(self->scripts_.load_finished());
    }
  }

  // No engine error page: the window keeps the page it shows, and with it any
  // notice a script has put there (a backend gone before its page loaded).
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    return TRUE;
  }

  static std::optional<url::Url> request_address(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!uri) return std::nullopt;
    return url::parse(uri);
  }

  void ask_new_window(WebKitNavigationAction* action, const NewWindowFeatures& features) {
    auto address = request_address(action);
    if (address && options_.on_new_window) (void)options_.on_new_window(*address, features);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (shows_response(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);  // the shown page stays
      return TRUE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      // A link with target _blank: no window is ever made by the engine.
      self->ask_new_window(action, {});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto address = request_address(action);
    bool allowed =
        address && (!self->options_.on_navigation || self->options_.on_navigation(*address));
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
      // A refused load of ours never starts: the shown page stays, and so
      // do the scripts meant for it.
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
      if (uri) self->run_scripts(self->scripts_.load_refused(uri));
    }
    return TRUE;
  }

  // Only what the engine shows is shown; nothing is ever saved instead.
  static bool shows_response(WebKitResponsePolicyDecision* decision) {
    if (!webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers =
        response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    return !disposition || !is_attachment(disposition);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    GList* items = webkit_context_menu_get_items(menu);
    std::vector<WebKitContextMenuItem*> all;
    std::vector<WebKitContextMenuAction> actions;
    for (GList* each = items; each; each = each->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(each->data);
      all.push_back(item);
      actions.push_back(webkit_context_menu_item_get_stock_action(item));
    }
    std::vector<bool> keep = kept_menu_items(actions);
    bool any = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (keep[i])
        any = true;
      else
        webkit_context_menu_remove(menu, all[i]);
    }
    return any ? FALSE : TRUE;  // an empty menu is not shown at all
  }

  static gboolean on_user_input(GtkWidget*, GdkEvent* event, gpointer data) {
    if (gdk_event_get_event_type(event) == GDK_BUTTON_PRESS ||
        gdk_event_get_event_type(event) == GDK_KEY_PRESS)
      static_cast<WebviewWindow*>(data)->activation_.note_input(UserActivation::Clock::now());
    return FALSE;
  }

  bool user_asked() { return activation_.consume(UserActivation::Clock::now()); }

  // TRUE stops the engine's own dialog.
  static gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer data) {
    return static_cast<WebviewWindow*>(data)->user_asked() ? FALSE : TRUE;
  }

  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request,
                                  gpointer data) {
    if (static_cast<WebviewWindow*>(data)->user_asked()) return FALSE;
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }

  static gboolean on_color_chooser(WebKitWebView*, WebKitColorChooserRequest* request,
                                   gpointer data) {
    if (static_cast<WebviewWindow*>(data)->user_asked()) return FALSE;
    webkit_color_chooser_request_cancel(request);
    return TRUE;
  }

  // window.open from a script.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<WebviewWindow*>(data)->ask_new_window(action, {});
    return nullptr;
  }

  static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    nlohmann::json message;
    if (char* text = jsc_value_to_json(value, 0)) {
      message = nlohmann::json::parse(text, nullptr, false);
      g_free(text);
    }
    std::string origin = "null";
    if (const char* uri = webkit_web_view_get_uri(self->view_))
      if (auto page = url::parse(uri)) origin = page->origin();
    Result<nlohmann::json> answer = make_error("commands are not available");
    if (self->system_->commands) answer = self->system_->commands(origin, message);
    if (answer) {
      JSCContext* context = jsc_value_get_context(value);
      JSCValue* result = jsc_value_new_from_json(
          context,
          answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
      webkit_script_message_reply_return_value(reply, result);
      g_object_unref(result);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().message.c_str());
    }
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<WebviewWindow*>(data);
    self->alive_.store(false);
    self->view_ = nullptr;
    self->window_ = nullptr;
    auto keep = std::move(self->self_);
    if (self->system_->on_window_closed) self->system_->on_window_closed(self->options_.label);
  }

  WindowOptions options_;
  std::shared_ptr<const WindowSystem> system_;
  std::shared_ptr<WebviewWindow> self_;
  std::atomic<bool> alive_{true};
  GtkWidget* window_ = nullptr;    // main thread only
  WebKitWebView* view_ = nullptr;  // main thread only
  ScriptQueue scripts_;            // main thread only
  UserActivation activation_;      // main thread only
};

class Factory final : public WindowFactory {
 public:
  explicit Factory(std::shared_ptr<const WindowSystem> system) : system_(std::move(system)) {}

  Result<std::shared_ptr<NativeWindow>> create(WindowOptions options) override {
    if (loop_closed()) return make_error("the event loop is closed");
    auto window = std::make_shared<WebviewWindow>(std::move(options), system_);
    window->create();
    return std::shared_ptr<NativeWindow>(window);
  }

 private:
  std::shared_ptr<const WindowSystem> system_;
};

}  // namespace

std::shared_ptr<WindowFactory> make_window_factory(std::shared_ptr<const WindowSystem> system) {
  return std::make_shared<Factory>(std::move(system));
}

}  // namespace fw::gtk
